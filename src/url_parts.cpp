/*
 * Parses URL text with GLib into lower-cased parts that can be compared field by field, and builds
 * an origin string back from such parts. Both directions use the same default-port table, so a
 * port left out and the same port written out give equal parts and the same origin.
 */
#include "url_parts.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace pinwhirl {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}
}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  parts.host = lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  parts.port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : default_port(parts.scheme);
  parts.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  parts.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  return parts;
}

std::string origin_of(const UrlParts& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port > 0 && url.port != default_port(url.scheme)) out += ":" + std::to_string(url.port);
  return out;
}

}  // namespace pinwhirl
