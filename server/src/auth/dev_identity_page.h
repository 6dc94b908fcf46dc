#pragma once
#include <string>

namespace pinwhirl::server {

// The page where a test identity is chosen instead of a real Google account.
std::string dev_identity_page(const std::string& redirect_to, const std::string& flow);
std::string html_escape(const std::string& text);

}  // namespace pinwhirl::server
