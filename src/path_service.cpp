/*
 * Offers path arithmetic to the page as bridge operations. A handler reads its JSON arguments,
 * calls a pathops function and resolves the reply with the result; unusable lists raise
 * BridgeError. join and resolve first build one long string and leave the folding of dots and
 * repeated slashes to normalize. These operations consult no PathScope, so getting a path back
 * does not mean the page may open it.
 */
#include "path_service.h"

#include <unistd.h>

#include <climits>

namespace pinwhirl {

namespace pathops {

// Uses parts as a stack: ".." removes the last kept name. With nothing to remove it is dropped in
// an absolute path and kept in a relative one, so "/../b" gives "/b" and "a/../../b" gives "../b".
// An empty relative result becomes ".".
std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  const bool absolute = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

// Trailing slashes go first, so "/a/b/" gives "b". The loop leaves a lone "/" in place, and the
// root's basename is then the empty string.
std::string basename(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A name without a slash gives ".", and an entry directly below the root, such as "/a", gives "/"
// rather than an empty string.
std::string dirname(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string extname(const std::string& path) {
  const std::string base = basename(path);
  const auto dot = base.find_last_of('.');
  // A dot at position 0 marks a hidden file, not an extension: ".profile" gives "", while
  // "a.tar.gz" gives "gz".
  return dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    // A later absolute part gets no special meaning: {"a", "/b"} builds "a//b", which normalize
    // folds to "a/b".
    out += out.empty() ? p : "/" + p;
  }
  return normalize(out);
}

std::string resolve(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string out = cwd;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    // Unlike in join, an absolute part discards what was built before it: cwd "/w" with {"a",
    // "/b", "c"} gives "/b/c".
    out = is_absolute(p) ? p : out + "/" + p;
  }
  return normalize(out);
}

}  // namespace pathops

namespace {
std::vector<std::string> string_list(const Json& args, const char* key) {
  // An empty list is accepted; join then returns "." and resolve returns the normalised cwd.
  if (!args.contains(key) || !args[key].is_array())
    throw BridgeError(std::string("argument '") + key + "' must be a list");
  std::vector<std::string> out;
  for (const auto& v : args[key]) {
    if (!v.is_string()) throw BridgeError(std::string("argument '") + key + "' must hold strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string current_dir() {
  char buf[PATH_MAX];
  // getcwd returns null when it fails, for instance when the directory has been removed; "/" keeps
  // the result of resolve absolute.
  return getcwd(buf, sizeof buf) ? buf : "/";
}
}  // namespace

void register_path_service(BridgeDispatcher& bridge, const KnownDirs& dirs) {
  bridge.add("path.basename", [](const Json& a, const ReplyPtr& r) {
    r->resolve(pathops::basename(require_string(a, "path")));
  });
  bridge.add("path.dirname", [](const Json& a, const ReplyPtr& r) {
    r->resolve(pathops::dirname(require_string(a, "path")));
  });
  bridge.add("path.extname", [](const Json& a, const ReplyPtr& r) {
    r->resolve(pathops::extname(require_string(a, "path")));
  });
  bridge.add("path.is_absolute", [](const Json& a, const ReplyPtr& r) {
    r->resolve(pathops::is_absolute(require_string(a, "path")));
  });
  bridge.add("path.normalize", [](const Json& a, const ReplyPtr& r) {
    r->resolve(pathops::normalize(require_string(a, "path")));
  });
  bridge.add("path.join",
             [](const Json& a, const ReplyPtr& r) { r->resolve(pathops::join(string_list(a, "paths"))); });
  bridge.add("path.resolve", [](const Json& a, const ReplyPtr& r) {
    r->resolve(pathops::resolve(string_list(a, "paths"), current_dir()));
  });
  bridge.add("path.resolve_directory", [dirs](const Json& a, const ReplyPtr& r) {
    const std::string which = require_string(a, "directory");
    if (which == "appData") return r->resolve(dirs.app_data);
    if (which == "download") return r->resolve(dirs.downloads);
    if (which == "desktop") return r->resolve(dirs.desktop);
    if (which == "home") return r->resolve(dirs.home);
    throw BridgeError("unknown directory: " + which);
  });
}

}  // namespace pinwhirl
