/*
 * Stores users, sessions, refresh tokens and one-time codes, and turns them into the JSON that
 * clients receive. start_session opens a session row and refresh_session continues one; both hand
 * over to issue, which signs the access token and stores the hash of a new refresh token. Access
 * tokens are not stored, but they carry the session id, so deleting the session row is what ends
 * them early. Functions that change several rows, or check a row before changing it, do so inside
 * a WriteTransaction.
 */
#include "auth/accounts.h"

#include <algorithm>
#include <cctype>

#include "auth/jwt.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/ids.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// read_user picks these up by position, so both must change together: user_metadata is r[9] and
// deletion_scheduled_at is r[10]. COALESCE turns a null into "", which is how a UserRecord marks
// an absent value.
const char* kUserColumns =
    "id, email, COALESCE(password_hash, ''), provider, COALESCE(email_confirmed_at, ''), "
    "COALESCE(confirmation_sent_at, ''), COALESCE(last_sign_in_at, ''), created_at, updated_at, "
    "user_metadata, "
    "COALESCE(deletion_scheduled_at, '')";

std::optional<UserRecord> read_user(const ResultSet& rs) {
  if (rs.rows.empty()) return std::nullopt;
  const auto& r = rs.rows[0];
  UserRecord u;
  u.id = cell_text(r[0]);
  u.email = cell_text(r[1]);
  u.password_hash = cell_text(r[2]);
  u.provider = cell_text(r[3]);
  u.email_confirmed_at = cell_text(r[4]);
  u.confirmation_sent_at = cell_text(r[5]);
  u.last_sign_in_at = cell_text(r[6]);
  u.created_at = cell_text(r[7]);
  u.updated_at = cell_text(r[8]);
  // With exceptions turned off, bad text gives a discarded value; that is not an object, so the
  // next line replaces it with {} and later code can rely on an object.
  u.user_metadata = json::parse(cell_text(r[9]), nullptr, false);
  if (!u.user_metadata.is_object()) u.user_metadata = json::object();
  u.deletion_scheduled_at = cell_text(r[10]);
  return u;
}

json nullable(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

// Takes the first non-empty of the three names, cut to 200 bytes, and otherwise the part of the
// address before the "@".
std::string display_name_for(const std::string& email, const json& metadata) {
  for (const char* key : {"full_name", "display_name", "name"}) {
    const std::string v = string_field(metadata, key);
    if (!v.empty()) return v.substr(0, 200);
  }
  return email.substr(0, email.find('@'));
}

// There is no salt, so one token gives the same hash each time and a row can be found by comparing
// hashes.
std::string hash_token(const std::string& token) { return sha256_hex(token); }

}  // namespace

// Trims spaces and tabs and lowers the case; a blank input gives "". The lookup and create
// functions use the text as given, so callers have to normalise first or one address could be
// treated as two.
std::string normalize_email(const std::string& email) {
  std::string out;
  const auto b = email.find_first_not_of(" \t");
  const auto e = email.find_last_not_of(" \t");
  if (b == std::string::npos) return out;
  out = email.substr(b, e - b + 1);
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Checks the shape only: one "@", not in first place, and a first dot after it with something on
// both sides. With the "@" at index 1, a dot at index 2 is refused, while one at index 3 passes if
// the text has at least 5 characters.
bool plausible_email(const std::string& email) {
  if (email.size() < 3 || email.size() > 254) return false;
  const auto at = email.find('@');
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  const auto dot = email.find('.', at);
  if (dot == std::string::npos || dot == at + 1 || dot + 1 >= email.size()) return false;
  return std::none_of(email.begin(), email.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"';
  });
}

std::optional<UserRecord> find_user_by_email(Connection& c, const std::string& email) {
  return read_user(c.query(std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?", {email}));
}

std::optional<UserRecord> find_user_by_id(Connection& c, const std::string& id) {
  return read_user(c.query(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id}));
}

UserRecord create_user(Connection& c, const std::string& email, const std::string& password_hash,
                       const std::string& provider, const json& metadata, bool confirmed) {
  const std::string id = new_uuid_v4();
  const std::string t = now_text();
  json meta = metadata.is_object() ? metadata : json::object();
  // These three are set after the caller's metadata is copied, so values a client sent under the
  // same names are overwritten.
  meta["email"] = email;
  meta["email_verified"] = confirmed;
  meta["sub"] = id;
  WriteTransaction tx(c);
  // An empty hash is stored as null and reads back as "", which password_grant takes to mean that
  // the account has no password.
  c.query(
      "INSERT INTO users (id, email, password_hash, provider, email_confirmed_at, user_metadata, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id, email, password_hash.empty() ? SqlValue(nullptr) : SqlValue(password_hash), provider,
       confirmed ? SqlValue(t) : SqlValue(nullptr), meta.dump(), t, t});
  c.query(
      "INSERT INTO profiles (id, email, display_name, avatar_url, created_at, updated_at) VALUES (?, ?, ?, "
      "?, ?, ?)",
      {id, email, display_name_for(email, meta),
       string_field(meta, "avatar_url").empty() ? SqlValue(nullptr)
                                                : SqlValue(string_field(meta, "avatar_url")),
       t, t});
  tx.commit();
  return *find_user_by_id(c, id);
}

// This goes out to clients, so it leaves out password_hash and the deletion date. Absent times
// become JSON null rather than "".
json user_json(const UserRecord& u) {
  return {{"id", u.id},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", u.email},
          {"email_confirmed_at", nullable(u.email_confirmed_at)},
          {"confirmed_at", nullable(u.email_confirmed_at)},
          {"confirmation_sent_at", nullable(u.confirmation_sent_at)},
          {"phone", ""},
          {"last_sign_in_at", nullable(u.last_sign_in_at)},
          {"app_metadata", {{"provider", u.provider}, {"providers", json::array({u.provider})}}},
          {"user_metadata", u.user_metadata},
          {"identities", json::array()},
          {"created_at", u.created_at},
          {"updated_at", u.updated_at},
          {"is_anonymous", false}};
}

namespace {

// Expects the session row to exist and the caller to hold an open transaction, which the caller
// commits. parent_hash is the hash of the token being replaced, or "" for the first one of a
// session.
IssuedSession issue(const AppContext& ctx, Connection& c, const UserRecord& user,
                    const std::string& session_id, const std::string& method,
                    const std::string& parent_hash) {
  IssuedSession s;
  // One clock reading serves the claims and the stored row, so they agree: issued at 1000 with a
  // lifetime of 3600, the token expires at 4600.
  const auto issued = now();
  const std::int64_t iat = to_unix_seconds(issued);
  s.expires_in = ctx.settings.access_token_seconds;
  s.expires_at = iat + s.expires_in;
  const json claims = {
      {"iss", ctx.settings.public_url + "/auth/v1"},
      {"sub", user.id},
      {"aud", "authenticated"},
      {"exp", s.expires_at},
      {"iat", iat},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", {{"provider", user.provider}, {"providers", json::array({user.provider})}}},
      {"user_metadata", user.user_metadata},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({{{"method", method}, {"timestamp", iat}}})},
      {"session_id", session_id},
      {"is_anonymous", false},
  };
  s.access_token = jwt_sign(claims, ctx.settings.jwt_secret);
  s.refresh_token = random_token(24);
  const std::string t = format_timestamp(issued);
  c.query("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)",
          {hash_token(s.refresh_token), session_id, t});
  if (!parent_hash.empty()) {
    // COALESCE keeps the first revocation time. A token replaced at second 0 and presented again
    // at second 5 stays revoked at 0, so repeated use cannot stretch the reuse period.
    c.query(
        "UPDATE refresh_tokens SET revoked_at = COALESCE(revoked_at, ?), replaced_by = ? WHERE token_hash = "
        "?",
        {t, hash_token(s.refresh_token), parent_hash});
  }
  s.body = {{"access_token", s.access_token},   {"token_type", "bearer"},
            {"expires_in", s.expires_in},       {"expires_at", s.expires_at},
            {"refresh_token", s.refresh_token}, {"user", user_json(user)}};
  return s;
}

}  // namespace

IssuedSession start_session(const AppContext& ctx, Connection& c, const UserRecord& user,
                            const std::string& method) {
  WriteTransaction tx(c);
  const std::string session_id = new_uuid_v4();
  const std::string t = now_text();
  // Fails with a DbError if the user row has been deleted meanwhile; password_grant catches that
  // case.
  c.query("INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?, ?, ?)", {session_id, user.id, t});
  c.query("UPDATE users SET last_sign_in_at = ? WHERE id = ?", {t, user.id});
  // The copy lets the returned user object show this sign-in without another read.
  UserRecord signed_in = user;
  signed_in.last_sign_in_at = t;
  IssuedSession s = issue(ctx, c, signed_in, session_id, method, "");
  tx.commit();
  return s;
}

RefreshOutcome refresh_session(const AppContext& ctx, Connection& c, const std::string& refresh_token,
                               IssuedSession& out) {
  if (refresh_token.empty() || refresh_token.size() > 256) return RefreshOutcome::not_found;
  const std::string h = hash_token(refresh_token);
  // Opened before the read so that the check of revoked_at and the rotation after it belong to one
  // transaction.
  WriteTransaction tx(c);
  const auto rs = c.query(
      "SELECT t.session_id, COALESCE(t.revoked_at, ''), s.user_id FROM refresh_tokens t "
      "JOIN auth_sessions s ON s.id = t.session_id WHERE t.token_hash = ?",
      {h});
  if (rs.rows.empty()) return RefreshOutcome::not_found;
  const std::string session_id = cell_text(rs.rows[0][0]);
  const std::string revoked_at = cell_text(rs.rows[0][1]);
  const std::string user_id = cell_text(rs.rows[0][2]);
  if (!revoked_at.empty()) {
    // A second window or the backup copy may present the previous token moments after a
    // rotation; that is allowed briefly. Later reuse looks like theft: end the session.
    const auto when = parse_timestamp(revoked_at);
    // With a reuse period of 10 seconds, a token revoked 4 seconds ago still gets a successor, and
    // one revoked 11 seconds ago ends the session. A time that cannot be parsed counts as too old.
    if (!when || now() - *when > std::chrono::seconds(ctx.settings.refresh_reuse_seconds)) {
      c.query("DELETE FROM auth_sessions WHERE id = ?", {session_id});
      // This failure path has to commit, or the session it just deleted would live on.
      tx.commit();
      return RefreshOutcome::reused;
    }
  }
  const auto user = find_user_by_id(c, user_id);
  if (!user) return RefreshOutcome::user_gone;
  // The other outcomes leave out untouched, so callers may read it only after ok.
  out = issue(ctx, c, *user, session_id, "token_refresh", h);
  tx.commit();
  return RefreshOutcome::ok;
}

bool session_exists(Connection& c, const std::string& session_id) {
  return !c.query("SELECT 1 FROM auth_sessions WHERE id = ?", {session_id}).rows.empty();
}

// A scope other than "local" or "others" ends every session of the user, so callers have to check
// the value first. The "local" case also matches user_id, so it cannot end a session of somebody
// else.
void end_sessions(Connection& c, const std::string& user_id, const std::string& session_id,
                  const std::string& scope) {
  if (scope == "local")
    c.query("DELETE FROM auth_sessions WHERE id = ? AND user_id = ?", {session_id, user_id});
  else if (scope == "others")
    c.query("DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?", {user_id, session_id});
  else
    c.query("DELETE FROM auth_sessions WHERE user_id = ?", {user_id});
}

// The code is valid for five minutes. Without a challenge null is stored, and redeeming then asks
// for no verifier.
std::string issue_auth_code(Connection& c, const std::string& user_id, const std::string& code_challenge) {
  const std::string code = random_token(24);
  c.query("INSERT INTO auth_codes (code_hash, user_id, code_challenge, expires_at) VALUES (?, ?, ?, ?)",
          {hash_token(code), user_id, code_challenge.empty() ? SqlValue(nullptr) : SqlValue(code_challenge),
           format_timestamp(now() + std::chrono::minutes(5))});
  return code;
}

std::optional<std::string> redeem_auth_code(Connection& c, const std::string& code,
                                            const std::string& verifier) {
  if (code.empty() || code.size() > 256) return std::nullopt;
  WriteTransaction tx(c);
  const auto rs =
      c.query("SELECT user_id, COALESCE(code_challenge, ''), expires_at FROM auth_codes WHERE code_hash = ?",
              {hash_token(code)});
  if (rs.rows.empty()) return std::nullopt;
  // One use only, whatever the outcome.
  c.query("DELETE FROM auth_codes WHERE code_hash = ?", {hash_token(code)});
  // Committed ahead of the expiry and verifier checks, because their early returns would otherwise
  // leave the delete uncommitted and the code usable again.
  tx.commit();
  const auto expires = parse_timestamp(cell_text(rs.rows[0][2]));
  if (!expires || *expires < now()) return std::nullopt;
  const std::string challenge = cell_text(rs.rows[0][1]);
  if (!challenge.empty()) {
    // S256 challenge from a client that did start a PKCE flow: the verifier must match.
    std::string digest_hex = sha256_hex(verifier), digest;
    // The challenge encodes the raw digest, not its hex text, so each pair of hex digits becomes
    // one byte: "4f" becomes the byte 79.
    for (std::size_t i = 0; i + 1 < digest_hex.size(); i += 2)
      digest += static_cast<char>(std::stoi(digest_hex.substr(i, 2), nullptr, 16));
    // The comparison takes the same time wherever the two differ. Once a challenge is stored, an
    // empty verifier is refused too.
    if (verifier.empty() || !constant_time_equal(base64url_encode(digest), challenge)) return std::nullopt;
  }
  return cell_text(rs.rows[0][0]);
}

}  // namespace pinwhirl::server
