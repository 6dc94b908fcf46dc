/*
 * Decides which web origins may read the server's answers and adds the matching CORS headers.
 * Ordinary answers go through decorate; preflight builds on it and adds what a browser asks before
 * sending the real request. Nothing is rejected here: an origin off the list just gets no
 * permission headers, and the browser enforces the rest.
 */
#include "http/cors.h"

#include <algorithm>

namespace pinwhirl::server {

namespace {
const char* kAllowedHeaders =
    "authorization, apikey, content-type, x-client-info, x-supabase-api-version, prefer, accept, "
    "accept-profile, "
    "content-profile, range, x-upsert, cache-control, x-retry-count";
const char* kAllowedMethods = "GET, POST, PATCH, PUT, DELETE, OPTIONS, HEAD";
const char* kExposedHeaders =
    "content-range, x-supabase-api-version, x-relay-error, content-disposition, content-type";
}  // namespace

std::string origin_of_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  // Cuts at the first '/', '?' or '#' after the scheme, so a port stays part of the origin.
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

std::vector<std::string> default_cors_origins(const std::string& public_url) {
  return {"pinwhirl-asset://app", origin_of_url(public_url)};
}

// Exact text comparison: another port, letter case or a trailing slash makes a different origin.
bool CorsPolicy::allows(const std::string& origin) const {
  return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

void CorsPolicy::decorate(const Request& req, Response& res) const {
  const std::string& origin = req.header("origin");
  // Set for refused origins too, since a cache could otherwise reuse one origin's answer for
  // another.
  res.set_header("Vary", "Origin");
  if (!allows(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Expose-Headers", kExposedHeaders);
}

Response CorsPolicy::preflight(const Request& req) const {
  Response r = empty_response(204);
  decorate(req, r);
  if (allows(req.header("origin"))) {
    r.set_header("Access-Control-Allow-Methods", kAllowedMethods);
    r.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
    // Lets a browser reuse this answer for 600 seconds, ten minutes.
    r.set_header("Access-Control-Max-Age", "600");
  }
  return r;
}

}  // namespace pinwhirl::server
