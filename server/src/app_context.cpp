/*
 * Builds the state that request handlers share and works out who a request comes from. The
 * constructor derives the anonymous key, the JSON limits and the rate limiters from the settings;
 * it leaves db null, and db must be set before identify_caller meets a user token. That function
 * takes a token through signature, role and session in this order and stops at the first that
 * fails.
 */
#include "app_context.h"

#include <arpa/inet.h>

#include "auth/jwt.h"
#include "http/http_types.h"
#include "util/clock.h"

namespace pinwhirl::server {

namespace {
std::string make_anon_key(const std::string& secret) {
  // Fixed times keep the key stable across restarts for one secret; it carries no rights
  // beyond "anon".
  return jwt_sign({{"iss", "pinwhirl"}, {"role", "anon"}, {"iat", 1767225600}, {"exp", 4102444800}}, secret);
}
}  // namespace

// The other initialisers read the member settings, not s, which has been moved from by then. This
// works because settings is declared first in the class; moving it down would break them.
AppContext::AppContext(Settings s)
    : settings(std::move(s)),
      anon_key(make_anon_key(settings.jwt_secret)),
      json_limits{settings.max_json_depth, settings.max_json_body_bytes},
      failed_sign_ins(settings.sign_in_attempts_per_window,
                      std::chrono::seconds(settings.sign_in_window_seconds)),
      chat_messages(settings.chat_messages_per_window, std::chrono::seconds(settings.chat_window_seconds)),
      sign_ups_by_address(settings.sign_ups_per_address,
                          std::chrono::seconds(settings.sign_up_window_seconds)),
      sign_ups_by_account(settings.sign_ups_per_account,
                          std::chrono::seconds(settings.sign_up_window_seconds)),
      failed_sign_ins_by_account(settings.sign_in_attempts_per_account,
                                 std::chrono::seconds(settings.sign_in_window_seconds)) {}

std::string AppContext::files_dir() const { return settings.data_dir + "/files"; }

std::string AppContext::uploads_dir() const { return settings.data_dir + "/uploads"; }

std::string client_key(const std::string& remote_address) {
  in6_addr v6{};
  if (remote_address.find(':') == std::string::npos || inet_pton(AF_INET6, remote_address.c_str(), &v6) != 1)
    return remote_address;
  // An IPv4 address in dotted IPv6-mapped form is cut to the part after its last colon, so it
  // shares a key with the plain IPv4 form.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return remote_address.substr(remote_address.rfind(':') + 1);
  // Bytes 8 to 15 are the lower 64 bits; with them cleared, hosts in one /64 share a count.
  for (int i = 8; i < 16; ++i) v6.s6_addr[i] = 0;
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::string bearer_token(const Request& req) {
  const std::string& auth = req.header("authorization");
  if (auth.size() > 7 && (auth.compare(0, 7, "Bearer ") == 0 || auth.compare(0, 7, "bearer ") == 0))
    return auth.substr(7);
  return "";
}

Caller identify_caller(const AppContext& ctx, const Request& req) {
  Caller c;
  std::string token = bearer_token(req);
  // The fallback applies only without a bearer token; a bad bearer token is not rescued by a good
  // apikey.
  if (token.empty()) token = req.header("apikey");
  if (token.empty()) return c;
  const auto result = jwt_verify(token, ctx.settings.jwt_secret, to_unix_seconds(now()));
  if (!result.ok()) {
    c.kind = Caller::Kind::invalid;
    c.error = jwt_status_text(result.status);
    return c;
  }
  const auto role = string_field(result.claims, "role");
  if (role == "anon") {
    c.kind = Caller::Kind::anon;
    return c;
  }
  // contains has to come first, because operator[] on a const JSON object must not be given a
  // missing key.
  if (role != "authenticated" || !result.claims.contains("sub") || !result.claims["sub"].is_string()) {
    c.kind = Caller::Kind::invalid;
    c.error = "invalid JWT: unknown role";
    return c;
  }
  c.session_id = string_field(result.claims, "session_id");
  // A token without a session_id is treated like one whose session is gone.
  if (c.session_id.empty() ||
      ctx.db->connection().query("SELECT 1 FROM auth_sessions WHERE id = ?", {c.session_id}).rows.empty()) {
    c.kind = Caller::Kind::invalid;
    c.session_ended = true;
    c.error = "Session from session_id claim in JWT does not exist";
    return c;
  }
  c.kind = Caller::Kind::user;
  c.user_id = result.claims["sub"].get<std::string>();
  c.email = string_field(result.claims, "email");
  return c;
}

}  // namespace pinwhirl::server
