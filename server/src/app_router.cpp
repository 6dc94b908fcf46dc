/*
 * Dispatches requests by path prefix to the auth, table, function, realtime and web code, and adds
 * cross-origin headers to the answers. plan works from the header alone and may already hold an
 * answer; handle takes the full request, settles preflights itself and leaves the rest to route.
 * Prefixes are tried in order, with the web pages last.
 */
#include "app_router.h"

#include "auth/auth_routes.h"
#include "functions/edge_functions.h"
#include "http/cors.h"
#include "realtime/realtime_service.h"
#include "rest/rest_routes.h"
#include "web/static_site.h"

namespace pinwhirl::server {

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Call this only once starts_with has matched, since it cuts by length without looking at the
// text.
std::string after(const std::string& s, const std::string& prefix) { return s.substr(prefix.size()); }

CorsPolicy cors_for(const AppContext& ctx) {
  auto origins = default_cors_origins(ctx.settings.public_url);
  for (const auto& o : ctx.settings.cors_origins) origins.push_back(o);
  return CorsPolicy(std::move(origins));
}

}  // namespace

AppRouter::AppRouter(AppContext& ctx, RealtimeService* realtime) : ctx_(ctx), realtime_(realtime) {}

std::uint64_t AppRouter::body_limit(const std::string& method, const std::string& target) const {
  if (method == "GET" || method == "HEAD" || method == "OPTIONS") return 64 * 1024;
  // The longer prefix is tested first: an asset upload path also begins with
  // "/functions/v1/upload-project" and would otherwise get the archive limit.
  if (starts_with(target, "/functions/v1/upload-project-asset"))
    return ctx_.settings.max_asset_bytes + (1u << 20);  // multipart framing around the file
  if (starts_with(target, "/functions/v1/upload-project"))
    return ctx_.settings.max_archive_bytes + (1u << 20);
  return ctx_.settings.max_json_body_bytes;
}

RequestPlan AppRouter::plan(const Request& head) {
  RequestPlan plan;
  plan.body_limit = ctx_.settings.max_auth_body_bytes;
  const std::string& p = head.path;
  const std::string& m = head.method;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS") {
    plan.body_limit = 64 * 1024;
  } else if (starts_with(p, "/auth/v1/")) {
    // The returned plan replaces the whole of the one above, body_limit included, so plan_auth has
    // to set its own.
    plan = plan_auth(ctx_, head, after(p, "/auth/v1"));
  } else if (starts_with(p, "/functions/v1/")) {
    plan = plan_function(ctx_, head, after(p, "/functions/v1/"));
  } else if (starts_with(p, "/rest/v1/")) {
    // Only signed-in users write tables and call procedures with large bodies (a version
    // snapshot carries a whole board in one item).
    if (identify_caller(ctx_, head).signed_in()) plan.body_limit = ctx_.settings.max_json_body_bytes;
  }
  // This answer is not produced by handle, so it is decorated here; without the headers a page on
  // another origin could not read the refusal.
  if (plan.answer) cors_for(ctx_).decorate(head, *plan.answer);
  return plan;
}

Response AppRouter::handle(const Request& req) {
  const CorsPolicy cors = cors_for(ctx_);
  if (req.method == "OPTIONS") return cors.preflight(req);
  Response res = route(req);
  cors.decorate(req, res);
  return res;
}

Response AppRouter::route(const Request& req) {
  const std::string& p = req.path;
  // Auth paths keep their leading slash and the other two lose it: "/auth/v1/token" becomes
  // "/token", but "/rest/v1/items" becomes "items".
  if (starts_with(p, "/auth/v1/")) return handle_auth(ctx_, req, after(p, "/auth/v1"));
  if (starts_with(p, "/rest/v1/")) return handle_rest(ctx_, req, after(p, "/rest/v1/"));
  if (starts_with(p, "/functions/v1/")) return handle_function(ctx_, req, after(p, "/functions/v1/"));
  // Without a realtime service this test fails and the path goes on to the ones below.
  if (p == RealtimeService::kBroadcastPath && realtime_) return realtime_->handle_http(req);
  if (starts_with(p, "/storage/v1/") || starts_with(p, "/realtime/v1/"))
    return json_response(404, {{"error", "not_found"}, {"message", "This service is not offered here"}});
  if (auto page = handle_web(ctx_, req)) return *page;
  return text_response(404, "Not found");
}

}  // namespace pinwhirl::server
