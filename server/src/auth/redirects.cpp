#include "auth/redirects.h"

#include <cctype>

namespace pinwhirl::server {

namespace {

// scheme://authority/path without query and fragment, or "" when the address is unusable.
std::string base_of(const std::string& url) {
  if (url.size() > 4096) return "";
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f || c == '\\') return "";
  const auto colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  const auto end = url.find_first_of("?#");
  const std::string base = url.substr(0, end);
  const auto authority_end = base.find('/', colon + 3);
  const std::string authority = base.substr(
      colon + 3, authority_end == std::string::npos ? std::string::npos : authority_end - colon - 3);
  if (authority.find('@') != std::string::npos) return "";
  return base;
}

}  // namespace

bool RedirectAllowList::allows(const std::string& url) const {
  const std::string base = base_of(url);
  if (base.empty()) return false;
  for (const auto& p : patterns_) {
    if (!p.empty() && p.back() == '*') {
      const std::string prefix = p.substr(0, p.size() - 1);
      if (!prefix.empty() && prefix.back() == '/' && base.compare(0, prefix.size(), prefix) == 0) return true;
    } else if (base == p) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> default_redirect_patterns(const std::string& public_url) {
  return {"pinwhirl://auth/callback", public_url + "/support/desktop-oauth-callback.html",
          public_url + "/canvas/*"};
}

}  // namespace pinwhirl::server
