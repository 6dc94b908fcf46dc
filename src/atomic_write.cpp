/*
 * Replaces a file by writing a hidden temporary file beside it and renaming that over the target.
 * write_file_atomically splits the path and opens the folder, and write_file_atomically_at does
 * the work relative to that descriptor. The order is create, set mode, write, flush, close,
 * rename, then flush the folder.
 */
#include "atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace pinwhirl {

namespace {

constexpr mode_t kFileMode = 0644;

std::string errno_text(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

std::string random_suffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the closing NUL, so the index runs from 0 to 61 over 62 characters.
  for (int i = 0; i < 8; ++i) out += kChars[rd() % (sizeof kChars - 1)];
  return out;
}

}  // namespace

std::string write_file_atomically_at(int dir_fd, const std::string& name, std::string_view data,
                                     const std::string& shown) {
  // A slash would let the name lead out of the folder behind dir_fd.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return "not a file path: " + shown;

  // ".<name>.tmp-XXXXXXXX", short enough for any name the folder accepts.
  const std::string stem = "." + name.substr(0, 200) + ".tmp-";
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = stem + random_suffix();
    // O_EXCL refuses a name already taken, even by a link, and only that error earns another
    // suffix.
    fd = openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errno_text("cannot create a temporary file next to", shown, errno);

  auto fail = [&](const char* what) {
    // The text is built first because close and unlinkat may change errno.
    std::string err = errno_text(what, shown, errno);
    if (fd >= 0) close(fd);
    unlinkat(dir_fd, tmp.c_str(), 0);
    return err;
  };

  // Created as 0644 less the umask. A replaced file may have been narrower (0600 stays private),
  // but its executable and set-id bits are never carried over.
  struct stat created, old;
  if (fstat(fd, &created) != 0) return fail("cannot inspect the temporary file for");
  // An old 0600 gives 0600 and an old 0755 gives 0644. A link is not followed, so its target's
  // mode is ignored and the rename replaces the link itself.
  if (fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    if (fchmod(fd, created.st_mode & old.st_mode & kFileMode) != 0) return fail("cannot set the mode of");
  }

  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    // write may take only part of the data, so the loop goes on from where it stopped.
    written += static_cast<size_t>(n);
  }
  // Flushed before the rename, or a crash could leave the target's name on incomplete data.
  if (fsync(fd) != 0) return fail("cannot flush");
  const int closed = close(fd);
  // Cleared before the check so that fail does not close the descriptor twice.
  fd = -1;
  if (closed != 0) return fail("cannot close");
  if (renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return fail("cannot replace");
  // Make the rename itself durable.
  const int dfd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return "";
}

std::string write_file_atomically(const std::string& path, std::string_view data) {
  const auto slash = path.find_last_of('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return "not a file path: " + path;
  const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_text("cannot create a temporary file next to", path, errno);
  std::string err = write_file_atomically_at(dfd, base, data, path);
  close(dfd);
  return err;
}

}  // namespace pinwhirl
