#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pinwhirl {

// The parts of an absolute URL that scope checks compare. Scheme and host are lower-cased;
// port is the explicit port or the scheme's default (-1 when the scheme has none).
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;
  bool has_userinfo = false;
};

std::optional<UrlParts> parse_url(std::string_view url);

// "scheme://host[:port]" with the default port left out.
std::string origin_of(const UrlParts& url);

}  // namespace pinwhirl
