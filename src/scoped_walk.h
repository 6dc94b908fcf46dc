#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinwhirl {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// "/a/./b/../c" -> "/a/c", applied to the text only. nullopt for relative paths and NUL bytes.
std::optional<std::string> normalise_lexically(const std::string& path);
// The non-empty components of a path ("/a//b/" -> a, b); "." and ".." are kept.
std::vector<std::string> split_components(const std::string& path);

// A path the scope accepted, split into the granted folder and the names below it.
struct ScopedPath {
  std::string shown;                              // the normalised path as asked, for messages
  std::string root;                               // the granted folder, links resolved when it was granted
  std::vector<std::string> root_aliases;          // absolute spellings of root a link inside may use
  std::vector<std::string> names;                 // normalised components below root
  bool whole_tree = true;                         // false: one picked file, no link is followed at all
  std::vector<std::vector<std::string>> refused;  // folders below root that are out of scope
};

// Thrown when the walk would leave the granted folder: a link pointing out of it, ".." from a
// link target above it, or a refused folder.
struct OutsideScope : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class MissingParts {
  kFail,           // a missing folder on the way is an error (ENOENT)
  kAllow,          // report where the path would be; nothing is opened past the gap
  kCreateFolders,  // create missing folders on the way (never the final entry)
};

// Where a walk ended: the folder holding the final entry, open, and the entry's name in it.
struct WalkEnd {
  UniqueFd dir;                    // O_PATH descriptor; invalid only when a folder is missing
  std::string name;                // "." when the path names the folder itself
  bool exists = false;             // the final entry exists (it is never a link)
  bool folder_missing = false;     // kAllow only: a folder on the way does not exist
  struct stat st {};               // of the final entry when it exists
  std::vector<std::string> where;  // the final entry's location below root, links applied
};

// Walks p below its granted folder one component at a time, each opened with O_NOFOLLOW
// relative to the folder before it. A link is read and its target walked the same way: a
// relative target from the folder holding it, an absolute one only when it points below the
// granted folder. So the kernel never follows a link, nothing can leave the folder, and the
// returned descriptor stays the folder that was checked even if the tree changes meanwhile.
// A final entry that does not exist is not an error. Throws OutsideScope, or std::system_error
// for file-system errors (ENOENT, ENOTDIR, ELOOP after 40 links, EACCES...).
WalkEnd walk_beneath(const ScopedPath& p, MissingParts missing);

// Opens the final entry of a walk without following a link (a link swapped in after the walk
// fails with ELOOP). Throws std::system_error.
UniqueFd open_walk_end(const WalkEnd& end, int flags);

}  // namespace pinwhirl
