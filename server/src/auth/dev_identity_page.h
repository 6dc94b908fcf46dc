#pragma once
#include <cstdint>
#include <string>

namespace pinwhirl::server {

// The page where a test identity is chosen instead of a real Google account. Every form on it
// carries `form_token` (see dev_identity_form_token).
std::string dev_identity_page(const std::string& redirect_to, const std::string& flow,
                              const std::string& form_token);

// A form token bound to the browser that asked for the page (a random value it holds in a
// same-site cookie), to the page's redirect target and flow, and to an expiry time; signed
// with the server's secret so that another site can neither read nor forge one.
std::string dev_identity_form_token(const std::string& secret, const std::string& browser_nonce,
                                    const std::string& redirect_to, const std::string& flow,
                                    std::int64_t expires_at);
bool dev_identity_form_token_valid(const std::string& secret, const std::string& token,
                                   const std::string& browser_nonce, const std::string& redirect_to,
                                   const std::string& flow, std::int64_t now);
std::string html_escape(const std::string& text);

}  // namespace pinwhirl::server
