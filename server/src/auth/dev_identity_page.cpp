/*
 * Builds the HTML page of test identities, and makes and checks the signed token its forms carry.
 * A token is the expiry in decimal, a dot, then a keyed hash over browser nonce, redirect target,
 * flow and expiry. Nothing is stored between issuing and checking: the check computes the hash
 * again from its caller's values, so these must equal the issued ones byte for byte.
 */
#include "auth/dev_identity_page.h"

#include "util/crypto.h"

namespace pinwhirl::server {

// Both quote characters are escaped, so the result fits inside a quoted attribute as well as in
// text. Escape a value only once: a second pass would turn "&amp;" into "&amp;amp;".
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
// For example, nonce "ab" with redirect "c" gives "2:ab1:c", while "a" with "bc" gives "1:a2:bc".
// The expiry needs no length because it is all that remains after the flow.
std::string form_signature(const std::string& secret, const std::string& browser_nonce,
                           const std::string& redirect_to, const std::string& flow,
                           const std::string& expires) {
  // Lengths first, so that no two different tuples sign the same text.
  const std::string message = "dev-identity-form\n" + std::to_string(browser_nonce.size()) + ":" +
                              browser_nonce + std::to_string(redirect_to.size()) + ":" + redirect_to +
                              std::to_string(flow.size()) + ":" + flow + expires;
  return base64url_encode(hmac_sha256(secret, message));
}
}  // namespace

std::string dev_identity_form_token(const std::string& secret, const std::string& browser_nonce,
                                    const std::string& redirect_to, const std::string& flow,
                                    std::int64_t expires_at) {
  const std::string expires = std::to_string(expires_at);
  // The expiry travels in clear so that the check can read it back; it is signed too, so altered
  // digits no longer match.
  return expires + "." + form_signature(secret, browser_nonce, redirect_to, flow, expires);
}

bool dev_identity_form_token_valid(const std::string& secret, const std::string& token,
                                   const std::string& browser_nonce, const std::string& redirect_to,
                                   const std::string& flow, std::int64_t now) {
  const auto dot = token.find('.');
  // One to 12 characters before the dot: with the digit test below, this keeps std::stoll from
  // throwing on empty, non-numeric or oversized text.
  if (browser_nonce.empty() || dot == std::string::npos || dot == 0 || dot > 12) return false;
  const std::string expires = token.substr(0, dot);
  // The digit test also refuses a minus sign. The last second still counts: expiry 1000 passes at
  // now 1000 and fails at 1001.
  if (expires.find_first_not_of("0123456789") != std::string::npos || std::stoll(expires) < now) return false;
  return constant_time_equal(token.substr(dot + 1),
                             form_signature(secret, browser_nonce, redirect_to, flow, expires));
}

std::string dev_identity_page(const std::string& redirect_to, const std::string& flow,
                              const std::string& form_token) {
  struct Identity {
    const char* name;
    const char* email;
  };
  static const Identity identities[] = {{"Ada Tester", "ada@dev-identity.pinwhirl.test"},
                                        {"Ben Reviewer", "ben@dev-identity.pinwhirl.test"},
                                        {"Cleo Guest", "cleo@dev-identity.pinwhirl.test"}};
  // Shared by all the forms. The browser undoes the escaping before it posts, so the signed values
  // come back as they were.
  const std::string hidden = "<input type=\"hidden\" name=\"redirect_to\" value=\"" +
                             html_escape(redirect_to) + "\"><input type=\"hidden\" name=\"flow\" value=\"" +
                             html_escape(flow) + "\"><input type=\"hidden\" name=\"form_token\" value=\"" +
                             html_escape(form_token) + "\">";
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Choose a test identity</title>"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:3rem auto;padding:0 "
      "1rem;color:#222}"
      "form{margin:0 0 .75rem}button{width:100%;padding:.75rem;font-size:1rem;text-align:left;cursor:pointer}"
      "input[type=text],input[type=email]{width:100%;padding:.5rem;margin:.25rem 0;box-sizing:border-box}"
      ".note{color:#666;font-size:.9rem}</style></head><body>"
      "<h1>Sign in with Google (development)</h1>"
      "<p class=\"note\">This server stands in for Google: pick a test identity. It is meant for local "
      "and test deployments only.</p>";
  for (const auto& id : identities) {
    // Names and e-mails go in unescaped because the table above holds only plain literals; an
    // entry with markup characters would need html_escape.
    page += "<form method=\"post\" action=\"/auth/v1/dev-identity\">" + hidden +
            "<input type=\"hidden\" name=\"email\" value=\"" + id.email +
            "\"><input type=\"hidden\" name=\"full_name\" value=\"" + id.name +
            "\"><button type=\"submit\" name=\"pick\" value=\"" + id.email + "\">" + id.name + " &lt;" +
            id.email + "&gt;</button></form>";
  }
  page += "<h2>Another identity</h2><form method=\"post\" action=\"/auth/v1/dev-identity\">" + hidden +
          "<label>Name <input type=\"text\" name=\"full_name\" required maxlength=\"100\"></label>"
          "<label>E-mail <input type=\"email\" name=\"email\" required maxlength=\"254\"></label>"
          "<button type=\"submit\">Continue</button></form></body></html>";
  return page;
}

}  // namespace pinwhirl::server
