#include "fs_service.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_write.h"

namespace pinwhirl {

namespace {

namespace fs = std::filesystem;
constexpr uintmax_t kMaxReadBytes = 512ull * 1024 * 1024;

std::string scoped(const PathScope& scope, const Json& args) {
  const std::string path = require_string(args, "path");
  auto resolved = scope.check(path);
  if (!resolved) throw BridgeError("path not allowed: " + path);
  return *resolved;
}

std::string read_whole(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw BridgeError("is a folder: " + path);
  const auto size = fs::file_size(path, ec);
  if (ec) throw BridgeError("cannot read " + path + ": " + ec.message());
  if (size > kMaxReadBytes) throw BridgeError("file too large to read: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BridgeError("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_utf8_text(const std::string& path) {
  std::string data = read_whole(path);
  if (!g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr))
    throw BridgeError("not a UTF-8 text file: " + path);
  return data;
}

std::string decode_base64(const std::string& text) {
  // g_base64_decode accepts garbage silently, so check the alphabet first.
  for (char c : text)
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r'))
      throw BridgeError("argument 'base64' is not base64");
  gsize len = 0;
  guchar* raw = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<char*>(raw), len);
  g_free(raw);
  return out;
}

void write_or_throw(const std::string& path, const std::string& data) {
  const std::string err = write_file_atomically(path, data);
  if (!err.empty()) throw BridgeError(err);
}

}  // namespace

void register_fs_service(BridgeDispatcher& bridge, const PathScope& scope) {
  bridge.add("fs.exists", [&scope](const Json& a, const ReplyPtr& r) {
    std::error_code ec;
    r->resolve(fs::exists(scoped(scope, a), ec));
  });
  bridge.add("fs.mkdir", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string path = scoped(scope, a);
    std::error_code ec;
    const bool recursive = a.value("recursive", false);
    if (recursive)
      fs::create_directories(path, ec);
    else
      fs::create_directory(path, ec);
    if (ec) throw BridgeError("cannot create folder " + path + ": " + ec.message());
    r->resolve(nullptr);
  });
  bridge.add("fs.read_dir", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string path = scoped(scope, a);
    std::error_code ec;
    Json entries = Json::array();
    for (const auto& e : fs::directory_iterator(path, ec)) {
      std::error_code ignored;
      entries.push_back({{"name", e.path().filename().string()},
                         {"isDirectory", e.is_directory(ignored)},
                         {"isFile", e.is_regular_file(ignored)},
                         {"isSymlink", e.is_symlink(ignored)}});
    }
    if (ec) throw BridgeError("cannot list " + path + ": " + ec.message());
    r->resolve(entries);
  });
  bridge.add("fs.read_file", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string data = read_whole(scoped(scope, a));
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    Json out = {{"base64", b64}};
    g_free(b64);
    r->resolve(out);
  });
  bridge.add("fs.read_text_file",
             [&scope](const Json& a, const ReplyPtr& r) { r->resolve(read_utf8_text(scoped(scope, a))); });
  bridge.add("fs.read_text_file_lines", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string data = read_utf8_text(scoped(scope, a));
    Json lines = Json::array();
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    r->resolve(lines);
  });
  bridge.add("fs.write_file", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string path = scoped(scope, a);
    write_or_throw(path, decode_base64(require_string(a, "base64")));
    r->resolve(nullptr);
  });
  bridge.add("fs.write_text_file", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string path = scoped(scope, a);
    write_or_throw(path, require_string(a, "text"));
    r->resolve(nullptr);
  });
}

}  // namespace pinwhirl
