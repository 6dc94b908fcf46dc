#include "url_scope.h"

#include "url_parts.h"

namespace pinwhirl {

bool is_openable_url(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "mailto" || parts->scheme == "tel") return true;
  return (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

bool is_url_under_origin(std::string_view url, std::string_view origin) {
  const auto u = parse_url(url);
  const auto o = parse_url(origin);
  // Browsers and GLib disagree on backslashes and credentials in the authority; a URL that
  // could be read two ways is refused rather than guessed at.
  if (!u || !o || u->host.empty() || u->has_userinfo || url.find('\\') != std::string_view::npos)
    return false;
  return u->scheme == o->scheme && u->host == o->host && u->port == o->port;
}

}  // namespace pinwhirl
