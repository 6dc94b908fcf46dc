/*
 * Serves the sign-up, sign-in, session and development identity endpoints under /auth/v1.
 * plan_auth looks at the header first and may refuse a request for its rate; handle_auth then
 * picks a handler by path and method. Handlers check their input and limits, leave rows and tokens
 * to the account functions, and answer in JSON or with a redirect that carries the result. The
 * development sign-in spans several requests, from authorize through the form to its submission,
 * and in the code flow on to code_grant.
 */
#include "auth/auth_routes.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "auth/accounts.h"
#include "auth/dev_identity_page.h"
#include "auth/jwt.h"
#include "auth/password.h"
#include "auth/redirects.h"
#include "http/url_codec.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/ids.h"

namespace pinwhirl::server {

using nlohmann::json;

// The code and the text are each sent under two names, so a client that reads either one finds it.
Response auth_error(int status, const std::string& code, const std::string& message) {
  Response r =
      json_response(status, {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
  // Tells the client library to read `code` as the error code.
  r.set_header("X-Supabase-Api-Version", "2024-01-01");
  return r;
}

namespace {

// Both limits count bytes, not characters: three letters of two bytes each already reach 6.
constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 1024;

// Gives the first match. A malformed query gives "", just like a missing parameter.
std::string query_param(const Request& req, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!parse_query_pairs(req.query, pairs)) return "";
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return "";
}

RedirectAllowList allow_list(const AppContext& ctx) {
  auto patterns = default_redirect_patterns(ctx.settings.public_url);
  for (const auto& p : ctx.settings.redirect_allow_list) patterns.push_back(p);
  return RedirectAllowList(std::move(patterns));
}

// The body holds live tokens, so no cache may keep it.
Response session_response(const IssuedSession& s) {
  Response r = json_response(200, s.body);
  r.set_header("Cache-Control", "no-store");
  return r;
}

// On true, body is an object; on false, error holds the answer to send. An empty request body
// counts as {}, so callers then report the missing field rather than bad JSON.
bool parse_body(const AppContext& ctx, const Request& req, json& body, Response& error) {
  std::string why;
  if (!parse_json_body(req.body.empty() ? std::string_view("{}") : std::string_view(req.body),
                       ctx.json_limits, body, why) ||
      !body.is_object()) {
    error = auth_error(400, "bad_json", why.empty() ? "request body must be a JSON object" : why);
    return false;
  }
  return true;
}

// Mail delivery is out of scope for a self-hosted box: confirmation links are written to
// <data_dir>/outbox (readable only by the server's user) for the operator to pass on.
void write_confirmation_mail(const AppContext& ctx, const UserRecord& user, const std::string& token) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(ctx.settings.data_dir) / "outbox";
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const fs::path file = dir / (std::to_string(to_unix_seconds(now())) + "-" + user.id + ".txt");
  // ofstream takes no file mode, so umask 077 is what makes the new file 0600. The mask belongs to
  // the whole process and is therefore put back as soon as the file is open.
  const mode_t old = ::umask(077);
  std::ofstream out(file);
  ::umask(old);
  out << "To: " << user.email << "\nSubject: Confirm your Pinwhirl account\n\n"
      << ctx.settings.public_url << "/auth/v1/verify?type=signup&token=" << token << "\n";
}

Response signup(AppContext& ctx, const Request& req) {
  json body;
  Response err;
  if (!parse_body(ctx, req, body, err)) return err;
  const std::string email = normalize_email(string_field(body, "email"));
  const std::string password = string_field(body, "password");
  if (!plausible_email(email))
    return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
  if (password.size() < kMinPasswordLength) {
    Response r = auth_error(422, "weak_password", "Password should be at least 6 characters.");
    // auth_error builds flat bodies only, so its text is parsed again to add the nested object.
    json b = json::parse(r.body);
    b["weak_password"] = {{"reasons", {"length"}}, {"message", "Password should be at least 6 characters."}};
    r.body = json_text(b);
    return r;
  }
  if (password.size() > kMaxPasswordLength)
    return auth_error(422, "validation_failed", "Password is too long");
  // Counts attempts per e-mail address, on top of the count per network address that plan_auth
  // takes. The slot stays used even if the sign-up fails later.
  if (!ctx.sign_ups_by_account.try_acquire(email))
    return auth_error(429, "over_email_send_rate_limit",
                      "Too many sign-up attempts. Please try again later.");
  json metadata = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
  // The metadata is copied into each access token of this user, so its size is bounded by its
  // serialised length.
  if (metadata.dump().size() > 16384)
    return auth_error(422, "validation_failed", "User metadata is too large");

  Connection& c = ctx.db->connection();
  const bool confirm = ctx.settings.confirm_signups;
  // Hashed before the address is looked up: a known address costs the same time as a new one.
  const std::string password_hash = hash_password(password);
  if (auto existing = find_user_by_email(c, email)) {
    // With confirmation on, an existing address gets the same answer as a new one so that
    // sign-up cannot be used to probe for accounts.
    if (confirm) {
      // This record is never stored; the random id belongs to nobody.
      UserRecord fake;
      fake.id = new_uuid_v4();
      fake.email = email;
      fake.provider = "email";
      fake.created_at = fake.updated_at = fake.confirmation_sent_at = now_text();
      return json_response(200, user_json(fake));
    }
    return auth_error(422, "user_already_exists", "User already registered");
  }
  UserRecord user;
  try {
    // With confirmation off, the address counts as confirmed from the start.
    user = create_user(c, email, password_hash, "email", metadata, !confirm);
  } catch (const DbError& e) {
    // Two sign-ups for one address can both pass the lookup above; the unique constraint then
    // stops the second, which gets the same answer as a known address.
    if (e.sqlstate == "23505") return auth_error(422, "user_already_exists", "User already registered");
    throw;
  }
  if (confirm) {
    // Only the hash is stored; the token itself goes into the mail. No session starts here, since
    // verify_signup does that when the link is opened.
    const std::string token = random_token(24);
    const std::string t = now_text();
    c.query("UPDATE users SET confirmation_token_hash = ?, confirmation_sent_at = ? WHERE id = ?",
            {sha256_hex(token), t, user.id});
    user.confirmation_sent_at = t;
    write_confirmation_mail(ctx, user, token);
    return json_response(200, user_json(user));
  }
  return session_response(start_session(ctx, c, user, "password"));
}

Response password_grant(AppContext& ctx, const Request& req) {
  json body;
  Response err;
  if (!parse_body(ctx, req, body, err)) return err;
  const std::string address = client_key(req.remote_address);
  // plan_auth made this check before the body arrived, and other attempts may have failed since.
  // allowed only looks; failures are counted further down, so successful sign-ins use up nothing.
  if (!ctx.failed_sign_ins.allowed(address))
    return auth_error(429, "over_request_rate_limit", "Too many sign-in attempts. Please try again later.");
  const std::string email = normalize_email(string_field(body, "email"));
  const std::string password = string_field(body, "password");
  if (!ctx.failed_sign_ins_by_account.allowed(email))
    return auth_error(429, "over_request_rate_limit", "Too many sign-in attempts. Please try again later.");
  Connection& c = ctx.db->connection();
  const auto user = plausible_email(email) ? find_user_by_email(c, email) : std::nullopt;
  bool ok = false;
  if (user && !user->password_hash.empty() && password.size() <= kMaxPasswordLength)
    ok = verify_password(password, user->password_hash);
  else
    burn_password_check(password.substr(0, kMaxPasswordLength));
  if (!ok) {
    // The first count catches one client trying many accounts, the second many clients trying one
    // account.
    ctx.failed_sign_ins.record(address);
    ctx.failed_sign_ins_by_account.record(email);
    return auth_error(400, "invalid_credentials", "Invalid login credentials");
  }
  // Asked only after the password matched, so somebody without it does not learn that the account
  // is waiting for confirmation.
  if (user->email_confirmed_at.empty()) return auth_error(400, "email_not_confirmed", "Email not confirmed");
  try {
    return session_response(start_session(ctx, c, *user, "password"));
  } catch (const DbError& e) {
    // The account was purged while its password was being checked.
    if (e.sqlstate != "23503") throw;
    return auth_error(400, "invalid_credentials", "Invalid login credentials");
  }
}

Response refresh_grant(AppContext& ctx, const Request& req) {
  json body;
  Response err;
  if (!parse_body(ctx, req, body, err)) return err;
  IssuedSession s;
  // A missing refresh_token field arrives as "" and comes back as not_found.
  switch (refresh_session(ctx, ctx.db->connection(), string_field(body, "refresh_token"), s)) {
    case RefreshOutcome::ok:
      return session_response(s);
    case RefreshOutcome::reused:
      return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    case RefreshOutcome::user_gone:
      return auth_error(400, "user_not_found", "User not found");
    case RefreshOutcome::not_found:
      break;
  }
  return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

Response code_grant(AppContext& ctx, const Request& req) {
  json body;
  Response err;
  if (!parse_body(ctx, req, body, err)) return err;
  Connection& c = ctx.db->connection();
  // Unknown, expired and already used codes, and a wrong verifier, all give the same empty result,
  // so the client cannot tell them apart.
  const auto user_id =
      redeem_auth_code(c, string_field(body, "auth_code"), string_field(body, "code_verifier"));
  if (!user_id)
    return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  const auto user = find_user_by_id(c, *user_id);
  if (!user) return auth_error(404, "user_not_found", "User not found");
  return session_response(start_session(ctx, c, *user, "oauth"));
}

// The signed-in user behind a bearer token whose session is still open, or an error answer.
std::optional<UserRecord> current_user(AppContext& ctx, const Request& req, Caller& caller, Response& error) {
  // caller is filled in for the caller of this function too: logout takes the user and session ids
  // from it. An empty return means that error has been set.
  caller = identify_caller(ctx, req);
  if (caller.kind == Caller::Kind::invalid) {
    error = caller.session_ended ? auth_error(403, "session_not_found", caller.error)
                                 : auth_error(403, "bad_jwt", caller.error);
    return std::nullopt;
  }
  if (!caller.signed_in()) {
    error = auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    return std::nullopt;
  }
  Connection& c = ctx.db->connection();
  auto user = find_user_by_id(c, caller.user_id);
  if (!user) error = auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
  return user;
}

Response get_user(AppContext& ctx, const Request& req) {
  Caller caller;
  Response err;
  const auto user = current_user(ctx, req, caller, err);
  return user ? json_response(200, user_json(*user)) : err;
}

Response logout(AppContext& ctx, const Request& req) {
  Caller caller;
  Response err;
  if (!current_user(ctx, req, caller, err)) return err;
  std::string scope = query_param(req, "scope");
  if (scope.empty()) scope = "global";
  // Checked here because end_sessions would treat an unknown scope as "global" and sign the user
  // out everywhere.
  if (scope != "global" && scope != "local" && scope != "others")
    return auth_error(400, "validation_failed", "Unsupported logout scope");
  end_sessions(ctx.db->connection(), caller.user_id, caller.session_id, scope);
  return empty_response(204);
}

// With '#', the parameters become the fragment. Otherwise an existing fragment is dropped and the
// query extended: "/a?x=1#top" with "code=7" gives "/a?x=1&code=7".
std::string append_to_url(const std::string& url, const std::string& params, char separator) {
  if (separator == '#') return url + "#" + params;
  const auto hash = url.find('#');
  const std::string base = url.substr(0, hash);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + params;
}

Response authorize(AppContext& ctx, const Request& req) {
  const std::string provider = query_param(req, "provider");
  if (provider != "google" || !ctx.settings.dev_identity_enabled())
    return auth_error(400, "validation_failed", "Unsupported provider: provider is not enabled");
  std::string redirect_to = query_param(req, "redirect_to");
  if (redirect_to.empty()) redirect_to = ctx.settings.public_url + "/canvas/index.html";
  // The form and its submission repeat this check, because each is a separate request that brings
  // its own redirect_to.
  if (!allow_list(ctx).allows(redirect_to))
    return auth_error(400, "validation_failed", "redirect_to URL is not on the redirect URL allow list");
  // Anything but "code" becomes "token", so the value can go into the URL without encoding.
  const std::string flow = query_param(req, "flow") == "code" ? "code" : "token";
  return redirect_response("/auth/v1/dev-identity?redirect_to=" + percent_encode(redirect_to) +
                           "&flow=" + flow);
}

constexpr const char* kFormCookie = "pinwhirl_dev_identity";
// Ten minutes, used for both the form token and the cookie, so that neither outlives the other by
// design of one alone.
constexpr std::int64_t kFormSeconds = 600;

// Splits the header at ';' and drops leading spaces: for "b" in "a=1; b=2" the part " b=2" becomes
// "b=2" and gives "2". The name is compared with its '=', so a longer name that starts the same
// does not match.
std::string cookie_value(const Request& req, const std::string& name) {
  const std::string& header = req.header("cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    // For the last cookie find returns npos; min turns that into the header length, and pos then
    // passes the end and stops the loop.
    const auto end = std::min(header.find(';', pos), header.size());
    std::string part = header.substr(pos, end - pos);
    const auto b = part.find_first_not_of(' ');
    part = b == std::string::npos ? "" : part.substr(b);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

Response dev_identity_form(AppContext& ctx, const Request& req) {
  if (!ctx.settings.dev_identity_enabled()) return text_response(404, "not found");
  const std::string redirect_to = query_param(req, "redirect_to");
  if (!allow_list(ctx).allows(redirect_to)) return text_response(400, "redirect_to is not allowed");
  const std::string flow = query_param(req, "flow") == "code" ? "code" : "token";
  // The browser keeps a random value in a same-site cookie; the form's token is bound to it, so
  // only a page this server gave to this browser can submit a choice.
  std::string nonce = cookie_value(req, kFormCookie);
  // A well-formed value is kept, so that a form already open in another tab stays usable. The
  // value is written back into a header, and the permitted characters include no separator.
  if (nonce.size() < 16 || nonce.size() > 64 ||
      nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
          std::string::npos)
    nonce = random_token(24);
  // The submission is checked against the same nonce, target and flow, so a form changed on the
  // way is refused.
  const std::string token = dev_identity_form_token(ctx.settings.jwt_secret, nonce, redirect_to, flow,
                                                    to_unix_seconds(now()) + kFormSeconds);
  Response r = text_response(200, dev_identity_page(redirect_to, flow, token), "text/html; charset=utf-8");
  // Secure is added only under TLS, since over plain HTTP a browser may refuse the cookie and the
  // form could then not be submitted.
  r.set_header("Set-Cookie", std::string(kFormCookie) + "=" + nonce +
                                 "; Path=/auth/v1/dev-identity; HttpOnly; SameSite=Strict; Max-Age=" +
                                 std::to_string(kFormSeconds) +
                                 (ctx.settings.tls_enabled() ? "; Secure" : ""));
  // The page may use inline styles and post to its own origin; scripts and framing by other pages
  // are blocked.
  r.set_header("Content-Security-Policy",
               "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  r.set_header("Cache-Control", "no-store");
  return r;
}

// The consent step: signs the chosen test identity in and sends the browser back.
Response dev_identity_submit(AppContext& ctx, const Request& req) {
  if (!ctx.settings.dev_identity_enabled()) return text_response(404, "not found");
  std::vector<std::pair<std::string, std::string>> form;
  if (!parse_query_pairs(req.body, form)) return text_response(400, "malformed form");
  std::string email, name, redirect_to, flow, form_token;
  // If a field is repeated the last one wins, unlike in query_param, which takes the first.
  for (const auto& [k, v] : form) {
    if (k == "email") email = normalize_email(v);
    if (k == "full_name") name = v.substr(0, 100);
    if (k == "redirect_to") redirect_to = v;
    if (k == "flow") flow = v;
    if (k == "form_token") form_token = v;
  }
  // This comes before any lookup or redirect. Until it and the allow list have passed, errors are
  // plain text, because redirect_to must not be followed yet.
  if (!dev_identity_form_token_valid(ctx.settings.jwt_secret, form_token, cookie_value(req, kFormCookie),
                                     redirect_to, flow, to_unix_seconds(now())))
    return text_response(403,
                         "This sign-in form has expired or did not come from this server. Go back and open "
                         "the sign-in page again.");
  const auto allowed = allow_list(ctx);
  if (!allowed.allows(redirect_to)) return text_response(400, "redirect_to is not allowed");
  if (!plausible_email(email))
    return redirect_response(append_to_url(
        redirect_to,
        "error=invalid_request&error_description=" + percent_encode("A valid e-mail address is required"),
        '?'));
  if (name.empty()) name = email.substr(0, email.find('@'));

  Connection& c = ctx.db->connection();
  auto user = find_user_by_email(c, email);
  if (user && user->provider != "google") {
    // Never let the stand-in provider take over an account that signs in with a password.
    return redirect_response(append_to_url(redirect_to,
                                           "error=access_denied&error_description=" +
                                               percent_encode("This e-mail address signs in with a password"),
                                           '?'));
  }
  if (!user) {
    // provider_id is the first 21 hex digits of the address hash, so one address maps to the same
    // id each time.
    const json metadata = {{"full_name", name},
                           {"name", name},
                           {"avatar_url", nullptr},
                           {"iss", "https://accounts.google.com"},
                           {"provider_id", sha256_hex(email).substr(0, 21)}};
    try {
      // The empty hash leaves the account without a password, and the address counts as confirmed.
      user = create_user(c, email, "", "google", metadata, true);
    } catch (const DbError& e) {
      // Another request created the same address after the lookup. Its account is used if it
      // belongs to this provider; otherwise the sign-in stops.
      if (e.sqlstate != "23505") throw;
      user = find_user_by_email(c, email);
      if (!user || user->provider != "google") return text_response(409, "account conflict");
    }
  }
  // No session exists yet in this flow: the browser carries only the code, and code_grant starts
  // the session when it is redeemed. The empty challenge means that no verifier is asked for.
  if (flow == "code") {
    const std::string code = issue_auth_code(c, user->id, "");
    return redirect_response(append_to_url(redirect_to, "code=" + percent_encode(code), '?'));
  }
  const IssuedSession s = start_session(ctx, c, *user, "oauth");
  // The tokens travel in the fragment, which browsers do not send to the server that hosts the
  // page.
  const std::string fragment =
      "access_token=" + percent_encode(s.access_token) + "&expires_at=" + std::to_string(s.expires_at) +
      "&expires_in=" + std::to_string(s.expires_in) +
      "&provider_token=dev-identity&refresh_token=" + percent_encode(s.refresh_token) + "&token_type=bearer";
  return redirect_response(append_to_url(redirect_to, fragment, '#'));
}

Response verify_signup(AppContext& ctx, const Request& req) {
  const std::string token = query_param(req, "token");
  std::string redirect_to = query_param(req, "redirect_to");
  // A target that is not allowed is replaced by the default page rather than refused, so the
  // confirmation still goes through.
  if (redirect_to.empty() || !allow_list(ctx).allows(redirect_to))
    redirect_to = ctx.settings.public_url + "/canvas/index.html";
  if (token.empty() || token.size() > 256)
    return auth_error(403, "otp_expired", "Email link is invalid or has expired");
  Connection& c = ctx.db->connection();
  const auto rs = c.query("SELECT id FROM users WHERE confirmation_token_hash = ?", {sha256_hex(token)});
  if (rs.rows.empty()) return auth_error(403, "otp_expired", "Email link is invalid or has expired");
  const std::string id = cell_text(rs.rows[0][0]);
  const std::string t = now_text();
  // Clearing the hash makes the link work once; opening it again finds no row.
  c.query(
      "UPDATE users SET email_confirmed_at = ?, confirmation_token_hash = NULL, updated_at = ? WHERE id = ?",
      {t, t, id});
  auto user = find_user_by_id(c, id);
  // The metadata holds its own copy of the confirmed state and goes into the token claims, so it
  // is updated before the session starts.
  user->user_metadata["email_verified"] = true;
  c.query("UPDATE users SET user_metadata = ? WHERE id = ?", {user->user_metadata.dump(), id});
  const IssuedSession s = start_session(ctx, c, *user, "otp");
  return redirect_response(append_to_url(
      redirect_to,
      "access_token=" + percent_encode(s.access_token) + "&expires_at=" + std::to_string(s.expires_at) +
          "&expires_in=" + std::to_string(s.expires_in) +
          "&refresh_token=" + percent_encode(s.refresh_token) + "&token_type=bearer&type=signup",
      '#'));
}

}  // namespace

// Runs before the body is read, so it can use only the path, query and client address. Methods
// other than POST get the body limit and nothing more.
RequestPlan plan_auth(AppContext& ctx, const Request& head, const std::string& sub_path) {
  RequestPlan plan;
  plan.body_limit = ctx.settings.max_auth_body_bytes;
  if (head.method != "POST") return plan;
  const std::string address = client_key(head.remote_address);
  const auto too_many = [](const char* what) {
    return auth_error(429, "over_request_rate_limit",
                      std::string("Too many ") + what + " attempts. Please try again later.");
  };
  if (sub_path == "/signup") {
    plan.slow = true;
    // A sign-up takes its slot here, whatever becomes of it. The sign-in branch below only looks
    // at its count, because password_grant records the failures.
    if (!ctx.sign_ups_by_address.try_acquire(address)) plan.answer = too_many("sign-up");
  } else if (sub_path == "/token" && query_param(head, "grant_type") == "password") {
    plan.slow = true;
    if (!ctx.failed_sign_ins.allowed(address)) plan.answer = too_many("sign-in");
  }
  return plan;
}

Response handle_auth(AppContext& ctx, const Request& req, const std::string& sub_path) {
  const std::string& m = req.method;
  if (sub_path == "/signup" && m == "POST") return signup(ctx, req);
  if (sub_path == "/token" && m == "POST") {
    // The grant type is read from the query string; a grant_type in the body is not looked at.
    const std::string grant = query_param(req, "grant_type");
    if (grant == "password") return password_grant(ctx, req);
    if (grant == "refresh_token") return refresh_grant(ctx, req);
    if (grant == "pkce") return code_grant(ctx, req);
    return auth_error(400, "unsupported_grant_type", "unsupported_grant_type");
  }
  if (sub_path == "/user" && m == "GET") return get_user(ctx, req);
  if (sub_path == "/logout" && m == "POST") return logout(ctx, req);
  if (sub_path == "/authorize" && m == "GET") return authorize(ctx, req);
  if (sub_path == "/dev-identity" && m == "GET") return dev_identity_form(ctx, req);
  if (sub_path == "/dev-identity" && m == "POST") return dev_identity_submit(ctx, req);
  if (sub_path == "/verify" && m == "GET") return verify_signup(ctx, req);
  if (sub_path == "/settings" && m == "GET")
    return json_response(200,
                         {{"external", {{"google", ctx.settings.dev_identity_enabled()}, {"email", true}}},
                          {"disable_signup", false},
                          {"mailer_autoconfirm", !ctx.settings.confirm_signups}});
  // A known path with the wrong method ends here too, and gets 404 rather than 405.
  return auth_error(404, "not_found", "Not found");
}

}  // namespace pinwhirl::server
