/*
 * Answers GET and HEAD requests for the web pages, trying generated answers first, then files
 * below the web root, then built-in relay pages and published installers. handle_web makes that
 * choice and returns nothing for paths it does not claim. File requests pass through
 * resolve_public_file, which yields a checked path, then read_file, mime_for and file_response,
 * which adds the headers. No state is kept between requests: files are read afresh each time.
 */
#include "web/static_site.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/cors.h"
#include "http/url_codec.h"
#include "util/json_body.h"
#include "web/builtin_pages.h"

namespace pinwhirl::server {

namespace fs = std::filesystem;

namespace {

// The first path segment must equal one of these names exactly, so other entries of the web root
// cannot be reached through resolve_public_file.
const char* const kPublicFolders[] = {"canvas", "assets", "ico", "support"};
// 256 MiB; read_file holds a whole file in memory, so this bounds the cost of one response.
constexpr std::uintmax_t kMaxStaticFile = 256ull << 20;

// Looks up the text from the last dot onward, ignoring case. Both sides are lowered because the
// table itself holds a mixed-case entry, ".AppImage". A name such as "a.tar.gz" is looked up as
// ".gz", which is not listed, and gets the generic binary type.
std::string mime_for(const std::string& path) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".xml", "application/xml"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
      {".bcmap", "application/octet-stream"},
      {".zip", "application/zip"},
      {".exe", "application/octet-stream"},
      {".deb", "application/vnd.debian.binary-package"},
      {".AppImage", "application/octet-stream"}};
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string ext = path.substr(dot);
  for (const auto& [e, m] : table) {
    std::string lower = ext;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string el = e;
    for (auto& ch : el) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == el) return m;
  }
  return "application/octet-stream";
}

// Reads a whole file, returning false when it is missing, too large or unreadable. The content of
// out is meaningful only on success, since it is resized before the read.
bool read_file(const std::string& path, std::string& out) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxStaticFile) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.resize(static_cast<std::size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken gives a short read and counts as a failure, so no
  // zero-padded body is sent.
  return static_cast<std::uintmax_t>(in.gcount()) == size;
}

// Adds the headers for page content. "no-cache" lets the browser store a copy but makes it
// revalidate before reuse, and "nosniff" makes it rely on the given type, so mime_for has to be
// right for scripts and styles.
Response file_response(const std::string& body, const std::string& mime, const AppContext& ctx) {
  Response r = text_response(200, body, mime);
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Cache-Control", "no-cache");
  // A prefix test, because the HTML type carries a charset suffix.
  if (mime.rfind("text/html", 0) == 0)
    r.set_header("Content-Security-Policy", deployment_csp(ctx.settings.public_url));
  return r;
}

// Builds a script that publishes the deployment's settings as a frozen global. The values go
// through a JSON dump, so quotes and backslashes in them are escaped. Everything placed here is
// readable by any visitor.
std::string cloud_config_script(const AppContext& ctx) {
  const nlohmann::json config = {{"SUPABASE_URL", ctx.settings.public_url},
                                 {"SUPABASE_ANON_KEY", ctx.anon_key},
                                 {"DESKTOP_OAUTH_REDIRECT_URL", "pinwhirl://auth/callback"},
                                 {"DESKTOP_OAUTH_BROWSER_CALLBACK_URL", ""}};
  return "// Written by the server for this deployment.\nwindow.CLOUD_CONFIG = Object.freeze(" +
         config.dump() + ");\n";
}

Response update_manifest(const AppContext& ctx) {
  // The operator publishes releases by placing latest.json (and installers) in
  // <data_dir>/update. Without one, the manifest names the running version and no
  // installer, which ends the client's check quietly.
  std::string body;
  if (read_file(ctx.settings.data_dir + "/update/latest.json", body)) {
    nlohmann::json doc;
    std::string err;
    // A file that does not parse, or whose top level is not an object, is treated like a missing
    // one and falls through to the default manifest.
    if (parse_json_body(body, ctx.json_limits, doc, err) && doc.is_object()) {
      Response r = json_response(200, doc);
      r.set_header("Cache-Control", "no-cache");
      return r;
    }
  }
  Response r = json_response(200, {{"version", "1.4.0"}});
  r.set_header("Cache-Control", "no-cache");
  return r;
}

}  // namespace

// Builds the policy text from the origin of the public address. WebSocket access is listed
// separately, because not every browser lets 'self' cover ws and wss. An https origin yields wss
// on the same host and port, a plain http one yields ws.
std::string deployment_csp(const std::string& public_url) {
  const std::string origin = origin_of_url(public_url);
  const bool secure = origin.rfind("https://", 0) == 0;
  const std::string socket = (secure ? "wss://" : "ws://") + origin.substr(origin.find("://") + 3);
  std::string csp =
      "default-src 'self' blob: data:; script-src 'self' 'unsafe-inline'; script-src-elem 'self' "
      "'unsafe-inline'; "
      "script-src-attr 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
      "font-src 'self' data: https:; connect-src 'self' " +
      socket +
      "; media-src 'self' blob: data:; worker-src 'self' blob:; frame-src 'self'; object-src 'none'; "
      "base-uri 'self'; frame-ancestors 'none'; form-action 'self'";
  // Upgrading a plain-HTTP local deployment would break it.
  if (secure) csp += "; upgrade-insecure-requests";
  return csp;
}

// Decodes the path once, then checks the decoded text, so "%2e%2e" is refused just as ".." is. The
// name checks come first and the file system is consulted only for paths that pass them; the
// canonical path then has the last word on where the file lies.
std::optional<std::string> resolve_public_file(const std::string& web_root, const std::string& url_path) {
  if (url_path.size() > 2048 || url_path.empty() || url_path[0] != '/') return std::nullopt;
  std::string decoded;
  if (!percent_decode(url_path, decoded, false)) return std::nullopt;
  // A NUL would cut the path short in the operating system's calls, so the checked name and the
  // opened name could differ.
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return std::nullopt;
  // A folder address ("/canvas/": the board cleans its own address to that) means the folder's
  // index document; the checks below apply to it like to any other file.
  if (decoded.size() > 1 && decoded.back() == '/') decoded += "index.html";
  // Every segment must be a plain name: no "", ".", ".." anywhere.
  std::vector<std::string> segments;
  // Starts after the leading slash. "/canvas/js/app.js" gives "canvas", "js" and "app.js", while
  // "/canvas//app.js" gives an empty segment and is refused.
  std::size_t start = 1;
  while (start <= decoded.size()) {
    auto end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string seg = decoded.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    segments.push_back(seg);
    start = end + 1;
  }
  // A folder name alone, such as "/canvas", stops here; handle_web uses this to redirect it to the
  // address with a slash.
  if (segments.size() < 2) return std::nullopt;
  bool public_folder = false;
  for (const char* f : kPublicFolders) public_folder = public_folder || segments[0] == f;
  if (!public_folder) return std::nullopt;

  std::error_code ec;
  // The folder is resolved first so that both sides of the later comparison are canonical. This
  // also means a public folder may itself be a symlink, and its target then becomes the boundary.
  const fs::path folder = fs::canonical(fs::path(web_root) / segments[0], ec);
  if (ec) return std::nullopt;
  fs::path candidate = folder;
  for (std::size_t i = 1; i < segments.size(); ++i) candidate /= segments[i];
  // canonical fails for a path that does not exist, so missing files leave through the error code.
  const fs::path real = fs::canonical(candidate, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // Symlinks inside the tree must not lead out of it.
  const std::string prefix = folder.string() + "/";
  // The slash at the end of the prefix matters: without it a sibling folder "canvas-old" would
  // pass as part of "canvas".
  if (real.string().compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return real.string();
}

// The order of the branches decides which answer wins, so move them with care. An empty result
// means the path is not handled here, not that an error was sent.
std::optional<Response> handle_web(const AppContext& ctx, const Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return std::nullopt;
  const std::string& p = req.path;
  if (p == "/" || p == "/index.html") {
    // Shared project links ("/?project=<id>") keep their query on the way to the board.
    return redirect_response("/canvas/index.html" + (req.query.empty() ? "" : "?" + req.query));
  }
  if (p == "/cloud-config.js") {
    Response r = text_response(200, cloud_config_script(ctx), "text/javascript; charset=utf-8");
    r.set_header("Cache-Control", "no-cache");
    r.set_header("X-Content-Type-Options", "nosniff");
    return r;
  }
  if (p == "/update/latest.json") return update_manifest(ctx);
  if (p == "/health") return json_response(200, {{"status", "ok"}});
  // Comes before the built-in relay pages so that a copy in the web root replaces them. A file
  // that resolves but cannot be read falls through to the later branches.
  if (const auto file = resolve_public_file(ctx.settings.web_root, p)) {
    std::string body;
    if (read_file(*file, body)) return file_response(body, mime_for(*file), ctx);
  }
  // "/canvas" without its slash: send the browser to the folder address, so the page's
  // relative links ("js/…", "css/…") resolve inside the folder.
  if (p.size() > 1 && p.back() != '/' && resolve_public_file(ctx.settings.web_root, p + "/"))
    return redirect_response(p + "/" + (req.query.empty() ? "" : "?" + req.query));
  if (p == "/support/desktop-oauth-callback.html")
    return file_response(kRelayPageHtml, "text/html; charset=utf-8", ctx);
  if (p == "/support/desktop-oauth-callback.js")
    return file_response(kRelayPageScript, "text/javascript; charset=utf-8", ctx);
  if (p.rfind("/update/", 0) == 0) {
    // Installers published beside the manifest.
    const std::string name = p.substr(8);
    std::string decoded;
    // The tests run on the decoded name, so an encoded slash cannot select a subfolder. Names
    // starting with a dot are refused too, which keeps hidden files unpublished.
    if (percent_decode(name, decoded, false) && !decoded.empty() && decoded.find('/') == std::string::npos &&
        decoded.find('\\') == std::string::npos && decoded != "." && decoded != ".." && decoded[0] != '.') {
      std::string body;
      if (read_file(ctx.settings.data_dir + "/update/" + decoded, body)) {
        // Installers get the generic binary type whatever their extension, so browsers download
        // them rather than display them.
        Response r = text_response(200, body, "application/octet-stream");
        r.set_header("X-Content-Type-Options", "nosniff");
        return r;
      }
    }
  }
  return std::nullopt;
}

}  // namespace pinwhirl::server
