/*
 * Decides who may use a project topic and carries broadcasts that arrive over HTTP into the rooms.
 * Both this endpoint and the sockets go through grant for the access decision and
 * prepare_broadcast for the payload, so the two routes apply the same rules. The HTTP route first
 * checks and serialises the whole batch and only then sends, so a refused message leaves nothing
 * half sent.
 */
#include "realtime/realtime_service.h"

#include <map>

#include "auth/jwt.h"
#include "realtime/service_impl.h"
#include "util/clock.h"
#include "util/json_body.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {
constexpr const char* kProjectTopicPrefix = "realtime:project:";

// The same text goes under both keys, so a client may read either one.
Response error_response(int status, const std::string& message) {
  return json_response(status, {{"error", message}, {"message", message}});
}
}  // namespace

std::string realtime_project_of(const std::string& topic) {
  const std::string prefix = kProjectTopicPrefix;
  // A topic shorter than the prefix compares unequal, so it also gives "". "realtime:project:42"
  // gives "42", and the bare prefix gives "", which grant refuses as unknown.
  if (topic.compare(0, prefix.size(), prefix) != 0) return "";
  return topic.substr(prefix.size());
}

RealtimeGrant RealtimeService::Impl::grant(const std::string& token, const std::string& topic) {
  // An empty error means access was granted. user_id stays empty until the token and its session
  // have passed, and callers use that to tell a bad sign-in from a lack of access.
  RealtimeGrant g;
  const std::string project_id = realtime_project_of(topic);
  if (project_id.empty()) {
    g.error = "unknown topic";
    return g;
  }
  if (token.empty()) {
    g.error = "no access to this project: sign in first";
    return g;
  }
  const auto result = jwt_verify(token, ctx.settings.jwt_secret, to_unix_seconds(now()));
  if (!result.ok()) {
    g.error = result.status == JwtStatus::expired
                  ? "access token has expired"
                  : std::string("invalid access token: ") + jwt_status_text(result.status);
    return g;
  }
  if (string_field(result.claims, "role") != "authenticated" || string_field(result.claims, "sub").empty()) {
    g.error = "no access to this project: sign in first";
    return g;
  }
  // A signed-out session (or one ended by refresh-token reuse) no longer joins or renews.
  const std::string session_id = string_field(result.claims, "session_id");
  // The signature alone is not enough: the session row must still exist, so deleting it makes an
  // unexpired token useless for joining.
  if (session_id.empty() ||
      ctx.db->connection().query("SELECT 1 FROM auth_sessions WHERE id = ?", {session_id}).rows.empty()) {
    g.error = "invalid access token: session has ended";
    return g;
  }
  g.user_id = string_field(result.claims, "sub");
  const auto exp = result.claims.find("exp");
  // 0 stands for a token without a numeric expiry; the socket's expiry check skips such grants.
  g.expires_at = exp != result.claims.end() && exp->is_number() ? exp->get<std::int64_t>() : 0;
  g.level = project_access(ctx.db->connection(), project_id, g.user_id);
  if (g.level == AccessLevel::none) g.error = "no access to this project";
  return g;
}

bool RealtimeService::Impl::prepare_broadcast(const std::string& event, json& user_payload,
                                              const RealtimeGrant& who, std::string& out) {
  if (event.empty() || !user_payload.is_object()) return false;
  // A viewer follows the board but does not change it: its item events go nowhere, its
  // cursor still shows.
  if (who.level == AccessLevel::viewer && event.compare(0, 5, "item-") == 0) return false;
  // Writing the sender last overwrites whatever value the client put there.
  user_payload["sender"] = who.user_id;
  out = user_payload.dump(-1, ' ', false, json::error_handler_t::replace);
  return true;
}

RealtimeService::RealtimeService(AppContext& ctx) : impl_(std::make_unique<Impl>(ctx)) {}
RealtimeService::~RealtimeService() = default;

RealtimeService::Stats RealtimeService::stats() const {
  return Stats{impl_->hub.room_count(), impl_->sockets.load()};
}

Response RealtimeService::handle_http(const Request& req) {
  if (req.method != "POST") return error_response(405, "method not allowed");
  const std::string token = bearer_token(req);
  json body;
  std::string parse_error;
  if (!parse_json_body(req.body, impl_->ctx.json_limits, body, parse_error) || !body.is_object() ||
      !body.contains("messages") || !body["messages"].is_array())
    return error_response(400, "expected {\"messages\": [...]}");
  // Grants are kept per topic for this request, so ten messages to one topic verify the token and
  // query the database once.
  std::map<std::string, RealtimeGrant> grants;
  struct Pending {
    std::string topic, event, payload;
  };
  std::vector<Pending> pending;
  for (auto& m : body["messages"]) {
    if (!m.is_object()) return error_response(400, "each message must be an object");
    std::string topic = string_field(m, "topic");
    // Both spellings reach one room: "project:42" becomes "realtime:project:42".
    if (topic.compare(0, 9, "realtime:") != 0) topic = "realtime:" + topic;
    const std::string event = string_field(m, "event");
    auto it = grants.find(topic);
    if (it == grants.end()) it = grants.emplace(topic, impl_->grant(token, topic)).first;
    const RealtimeGrant& g = it->second;
    // A valid user without access to the project gets 403; earlier refusals, an unknown topic
    // included, get 401.
    if (!g.error.empty()) return error_response(g.user_id.empty() ? 401 : 403, g.error);
    json payload = m.contains("payload") ? m["payload"] : json::object();
    std::string serialised;
    // A message that may not be sent is skipped without an error, so the request can still end in
    // 202.
    if (!Impl::prepare_broadcast(event, payload, g, serialised)) continue;
    pending.push_back({topic, event, std::move(serialised)});
  }
  for (auto& p : pending) {
    // A topic without a room has nobody to receive the message, so it is dropped. The 0 takes the
    // place of a sender's subscription id, as an HTTP request has none.
    if (auto room = impl_->hub.find(p.topic)) room->broadcast(p.event, std::move(p.payload), 0);
  }
  return json_response(202, json::object());
}

}  // namespace pinwhirl::server
