#include "content_policy.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "url_parts.h"

namespace pinwhirl {

namespace {

bool is_ip_literal(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

// The origin itself plus any subdomain of it ("https://*.example.com"); IP literals and
// single-label hosts such as "localhost" have no subdomains.
std::vector<std::string> origin_with_subdomains(const UrlParts& url) {
  std::vector<std::string> out{origin_of(url)};
  if (!is_ip_literal(url.host) && url.host.find('.') != std::string::npos) {
    UrlParts wild = url;
    wild.host = "*." + url.host;
    out.push_back(origin_of(wild));
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::vector<std::string> seen;
  std::string out;
  for (const auto& p : parts) {
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string build_content_security_policy(const HostSettings& settings) {
  const auto backend = parse_url(settings.backend_origin).value_or(UrlParts{});
  const auto web = parse_url(settings.web_service_origin).value_or(UrlParts{});
  const auto identity = parse_url(settings.identity_origin).value_or(UrlParts{});

  // The backend's HTTP origin and its WebSocket twin (real-time channels), with subdomains.
  std::vector<std::string> backend_sources = origin_with_subdomains(backend);
  UrlParts socket = backend;
  socket.scheme = backend.scheme == "https" ? "wss" : "ws";
  for (const auto& s : origin_with_subdomains(socket)) backend_sources.push_back(s);

  std::vector<std::string> script{"'self'", "'unsafe-inline'"};
  for (const auto& o : settings.script_origins) script.push_back(o);

  std::vector<std::string> connect{"'self'"};
  connect.insert(connect.end(), backend_sources.begin(), backend_sources.end());
  for (const auto& s : origin_with_subdomains(web)) connect.push_back(s);

  std::vector<std::string> form{"'self'"};
  for (const auto& s : origin_with_subdomains(backend)) form.push_back(s);
  form.push_back(origin_of(identity));

  std::string csp;
  auto directive = [&csp](const std::string& name, const std::string& sources) {
    csp += name;
    if (!sources.empty()) csp += ' ' + sources;
    csp += "; ";
  };
  directive("default-src", "'self' blob: data:");
  directive("script-src", join(script));
  directive("script-src-elem", join(script));
  // The board binds every handler by script; handler attributes (which a slip in cleaning
  // outside markup would otherwise turn into script) never run.
  directive("script-src-attr", "'none'");
  directive("style-src", "'self' 'unsafe-inline'");
  directive("img-src", "'self' data: blob: https:");
  directive("font-src", "'self' data: https:");
  directive("connect-src", join(connect));
  directive("media-src", "'self' blob: data:");
  directive("worker-src", "'self' blob:");
  directive("frame-src", "'self'");
  directive("object-src", "'none'");
  directive("base-uri", "'self'");
  directive("frame-ancestors", "'none'");
  directive("form-action", join(form));
  // Upgrading would rewrite a plain-HTTP deployment (the local cloud server) to HTTPS and
  // break it, so the directive is only sent when every configured origin is already secure.
  if (backend.scheme == "https" && web.scheme == "https" && identity.scheme == "https")
    directive("upgrade-insecure-requests", "");
  csp.resize(csp.size() - 2);  // drop the trailing "; "
  return csp;
}

}  // namespace pinwhirl
