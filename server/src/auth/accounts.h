#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_context.h"

namespace pinwhirl::server {

struct UserRecord {
  std::string id, email, password_hash, provider, email_confirmed_at, confirmation_sent_at, last_sign_in_at,
      created_at, updated_at, deletion_scheduled_at;
  nlohmann::json user_metadata = nlohmann::json::object();
};

std::optional<UserRecord> find_user_by_email(Connection& c, const std::string& email);
std::optional<UserRecord> find_user_by_id(Connection& c, const std::string& id);

// Creates the account and its profile row in one transaction. Throws DbError 23505 when the
// e-mail is taken.
UserRecord create_user(Connection& c, const std::string& email, const std::string& password_hash,
                       const std::string& provider, const nlohmann::json& metadata, bool confirmed);

// The user object the client library expects from /user and inside sessions.
nlohmann::json user_json(const UserRecord& u);

std::string normalize_email(const std::string& email);
bool plausible_email(const std::string& email);

// Sessions and tokens. A refresh token is stored only as its hash.
struct IssuedSession {
  nlohmann::json body;  // access_token, token_type, expires_in, expires_at, refresh_token, user
  std::string access_token, refresh_token;
  std::int64_t expires_in = 0, expires_at = 0;
};

IssuedSession start_session(const AppContext& ctx, Connection& c, const UserRecord& user,
                            const std::string& method);

enum class RefreshOutcome { ok, not_found, reused, user_gone };
RefreshOutcome refresh_session(const AppContext& ctx, Connection& c, const std::string& refresh_token,
                               IssuedSession& out);

bool session_exists(Connection& c, const std::string& session_id);
// scope: "global" (every session of the user), "local" (this one), "others".
void end_sessions(Connection& c, const std::string& user_id, const std::string& session_id,
                  const std::string& scope);

// One-time codes for the code flow (redeemed by exchangeCodeForSession; no verifier needed).
std::string issue_auth_code(Connection& c, const std::string& user_id, const std::string& code_challenge);
std::optional<std::string> redeem_auth_code(Connection& c, const std::string& code,
                                            const std::string& verifier);

}  // namespace pinwhirl::server
