/*
 * Gives the page its file operations, limited to paths the scope allows. A call's path is located
 * in the scope, then walked to an open parent folder and a last name, and the work is done
 * relative to that folder. Failures are thrown as BridgeError, except that fs.exists answers false
 * for file-system errors. The handlers answer before they return.
 */
#include "fs_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "atomic_write.h"
#include "scoped_walk.h"

namespace pinwhirl {

namespace {

constexpr off_t kMaxReadBytes = 512ll * 1024 * 1024;

// Throws for a missing, non-string or disallowed path, so callers can use the result unchecked.
ScopedPath scoped(const PathScope& scope, const Json& args) {
  const std::string path = require_string(args, "path");
  auto located = scope.locate(path);
  if (!located) throw BridgeError("path not allowed: " + path);
  return std::move(*located);
}

// Walks to the path, turning a way out of the scope into the usual refusal and file-system
// errors into "<verb> <path>: <reason>".
WalkEnd walk(const ScopedPath& p, MissingParts missing, const char* verb) {
  try {
    return walk_beneath(p, missing);
  } catch (const OutsideScope&) {
    throw BridgeError("path not allowed: " + p.shown);
  } catch (const std::system_error& e) {
    throw BridgeError(std::string(verb) + " " + p.shown + ": " + std::strerror(e.code().value()));
  }
}

// The error number is passed in so that callers can save errno before a cleanup call changes it.
[[noreturn]] void fail_errno(const char* verb, const ScopedPath& p, int err) {
  throw BridgeError(std::string(verb) + " " + p.shown + ": " + std::strerror(err));
}

std::string read_whole(const ScopedPath& p) {
  const WalkEnd end = walk(p, MissingParts::kFail, "cannot read");
  // A missing last part does not make the walk throw. It comes back with exists false, and each
  // caller decides what that means.
  if (!end.exists) fail_errno("cannot read", p, ENOENT);
  if (S_ISDIR(end.st.st_mode)) throw BridgeError("is a folder: " + p.shown);
  // O_NONBLOCK: a FIFO put in place must not hang the host; it is refused below.
  UniqueFd fd(openat(end.dir.get(), end.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) fail_errno("cannot read", p, errno);
  struct stat st;
  // The checks are repeated on the open descriptor, because the name may lead to something else by
  // now than it did during the walk.
  if (fstat(fd.get(), &st) != 0) fail_errno("cannot read", p, errno);
  if (S_ISDIR(st.st_mode)) throw BridgeError("is a folder: " + p.shown);
  if (!S_ISREG(st.st_mode)) throw BridgeError("not a regular file: " + p.shown);
  if (st.st_size > kMaxReadBytes) throw BridgeError("file too large to read: " + p.shown);
  // Now known to be a regular file, so reads go back to ordinary blocking mode.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot read", p, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The size check above saw only one moment, and the file may grow while it is read. The data
    // can pass the limit of 536870912 bytes by at most one 65536-byte buffer before this stops it.
    if (data.size() > static_cast<size_t>(kMaxReadBytes))
      throw BridgeError("file too large to read: " + p.shown);
  }
  return data;
}

std::string read_utf8_text(const ScopedPath& p) {
  std::string data = read_whole(p);
  // The length is given explicitly, so a NUL byte in the data also fails the check. An empty file
  // passes.
  if (!g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr))
    throw BridgeError("not a UTF-8 text file: " + p.shown);
  return data;
}

std::string decode_base64(const std::string& text) {
  // g_base64_decode accepts garbage silently, so check the alphabet first.
  for (char c : text)
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r'))
      throw BridgeError("argument 'base64' is not base64");
  gsize len = 0;
  // The check above also refused NUL characters, so c_str covers the whole text. It looks at
  // single characters only, not at length or padding.
  guchar* raw = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<char*>(raw), len);
  g_free(raw);
  return out;
}

void write_scoped(const ScopedPath& p, const std::string& data) {
  const WalkEnd end = walk(p, MissingParts::kFail, "cannot write");
  // A missing target is fine, since the write creates it. A folder is refused here to give a
  // clearer message than the failed rename would.
  if (end.exists && S_ISDIR(end.st.st_mode)) throw BridgeError("is a folder: " + p.shown);
  const std::string err = write_file_atomically_at(end.dir.get(), end.name, data, p.shown);
  if (!err.empty()) throw BridgeError(err);
}

void make_folder(const ScopedPath& p, bool recursive) {
  const WalkEnd end =
      walk(p, recursive ? MissingParts::kCreateFolders : MissingParts::kFail, "cannot create folder");
  // An existing folder counts as success whether or not recursive is set; anything else in its
  // place is an error.
  if (end.exists) {
    if (!S_ISDIR(end.st.st_mode)) fail_errno("cannot create folder", p, EEXIST);
    return;
  }
  if (mkdirat(end.dir.get(), end.name.c_str(), 0777) != 0 && errno != EEXIST)
    fail_errno("cannot create folder", p, errno);
}

Json list_folder(const ScopedPath& p) {
  const WalkEnd end = walk(p, MissingParts::kFail, "cannot list");
  if (!end.exists) fail_errno("cannot list", p, ENOENT);
  if (!S_ISDIR(end.st.st_mode)) fail_errno("cannot list", p, ENOTDIR);
  UniqueFd fd(openat(end.dir.get(), end.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) fail_errno("cannot list", p, errno);
  DIR* dir = fdopendir(fd.get());
  if (!dir) fail_errno("cannot list", p, errno);
  // closedir will close the descriptor, so UniqueFd must let go of it or it would be closed twice.
  fd.release();  // owned by dir now
  Json entries = Json::array();
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again after each entry because a failed fstatat leaves it set.
  errno = 0;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat own {
    }, seen{};
    // An entry that vanishes before this call is still listed, with all three flags false. A link
    // whose target is gone has only isSymlink true.
    const bool have_own = fstatat(dirfd(dir), e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0;
    const bool is_link = have_own && S_ISLNK(own.st_mode);
    // The kinds describe what the entry leads to, as a file manager shows them.
    const bool have_seen = is_link ? fstatat(dirfd(dir), e->d_name, &seen, 0) == 0 : have_own;
    if (!is_link) seen = own;
    entries.push_back({{"name", name},
                       {"isDirectory", have_seen && S_ISDIR(seen.st_mode)},
                       {"isFile", have_seen && S_ISREG(seen.st_mode)},
                       {"isSymlink", is_link}});
    errno = 0;
  }
  // Saved first because closedir may change errno.
  const int err = errno;
  closedir(dir);
  if (err) fail_errno("cannot list", p, err);
  return entries;
}

}  // namespace

// The handlers hold the scope by reference, so it must outlive the bridge. Paths allowed later,
// such as those picked in a dialog, count from the next call on.
void register_fs_service(BridgeDispatcher& bridge, const PathScope& scope) {
  bridge.add("fs.exists", [&scope](const Json& a, const ReplyPtr& r) {
    const ScopedPath p = scoped(scope, a);
    try {
      const WalkEnd end = walk_beneath(p, MissingParts::kAllow);
      // A path whose parent folders are missing also gets an answer here, where the other
      // operations report an error.
      r->resolve(end.exists);
    } catch (const OutsideScope&) {
      throw BridgeError("path not allowed: " + p.shown);
    } catch (const std::system_error&) {
      r->resolve(false);  // a file in place of a folder, a link loop, no permission: not there
    }
  });
  bridge.add("fs.mkdir", [&scope](const Json& a, const ReplyPtr& r) {
    make_folder(scoped(scope, a), a.value("recursive", false));
    r->resolve(nullptr);
  });
  bridge.add("fs.read_dir",
             [&scope](const Json& a, const ReplyPtr& r) { r->resolve(list_folder(scoped(scope, a))); });
  bridge.add("fs.read_file", [&scope](const Json& a, const ReplyPtr& r) {
    const std::string data = read_whole(scoped(scope, a));
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    // The text is copied into the JSON value, so the GLib buffer can be freed before the reply
    // goes out. Base64 takes four characters for every three bytes, so the answer is about a third
    // larger than the file.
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
    // "a\r\nb\n" gives ["a", "b"]: the final newline adds no empty line, and an empty file gives
    // an empty array.
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    r->resolve(lines);
  });
  bridge.add("fs.write_file", [&scope](const Json& a, const ReplyPtr& r) {
    // Located before the content is decoded, so a disallowed path is refused first, whatever the
    // content.
    const ScopedPath p = scoped(scope, a);
    write_scoped(p, decode_base64(require_string(a, "base64")));
    r->resolve(nullptr);
  });
  bridge.add("fs.write_text_file", [&scope](const Json& a, const ReplyPtr& r) {
    const ScopedPath p = scoped(scope, a);
    write_scoped(p, require_string(a, "text"));
    r->resolve(nullptr);
  });
}

}  // namespace pinwhirl
