/*
 * Walks from a granted root to a path one name at a time, reading links itself instead of letting
 * the kernel follow them. Names still to visit wait in a queue, and a link's target is put at its
 * front, so it passes the same checks as the names asked for. The result is a descriptor of the
 * final folder plus one name, which open_walk_end opens relative to it; renaming a parent folder
 * in between does not redirect the open. Scope violations throw OutsideScope, system errors
 * std::system_error.
 */
#include "scoped_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <system_error>

namespace pinwhirl {

namespace {

// Bounds the links followed in one walk, so a cycle ends in ELOOP.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Matches the refused folder itself and everything below it. The names must be those reached with
// links applied, which is why the walk calls this after adding each name.
void check_not_refused(const ScopedPath& p, const std::vector<std::string>& where) {
  for (const auto& r : p.refused)
    if (starts_with(where, r)) throw OutsideScope("a refused folder");
}

// The components of an absolute link target below one of the root's spellings, matched
// component by component; ".." inside the spelling itself is not accepted.
std::optional<std::vector<std::string>> below_root(const std::string& target, const ScopedPath& p) {
  std::vector<std::string> components;
  for (auto& c : split_components(target))
    if (c != ".") components.push_back(std::move(c));
  for (const auto& alias : p.root_aliases) {
    const auto prefix = split_components(alias);
    if (starts_with(components, prefix))
      return std::vector<std::string>(components.begin() + prefix.size(), components.end());
  }
  return std::nullopt;
}

std::string read_link(int link_fd) {
  char buf[PATH_MAX];
  // The empty name makes readlinkat read the link that link_fd itself refers to, not one looked up
  // again by name.
  const ssize_t n = readlinkat(link_fd, "", buf, sizeof buf);
  if (n < 0) fail(errno, "readlink");
  // A completely filled buffer may hold a cut-off target, so it counts as an error.
  if (static_cast<size_t>(n) >= sizeof buf) fail(ENAMETOOLONG, "readlink");
  return std::string(buf, static_cast<size_t>(n));
}

UniqueFd duplicate(const UniqueFd& fd) {
  UniqueFd out(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!out) fail(errno, "dup");
  return out;
}

}  // namespace

std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// ".." at the root is dropped, so "/a/../../b" gives "/b". A path with an embedded NUL is rejected
// because system calls would see only the part before it.
std::optional<std::string> normalise_lexically(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> kept;
  for (auto& component : split_components(path)) {
    if (component == ".") continue;
    if (component == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(component));
  }
  std::string out;
  for (const auto& k : kept) out += "/" + k;
  return out.empty() ? "/" : out;
}

WalkEnd walk_beneath(const ScopedPath& p, MissingParts missing) {
  WalkEnd end;
  // dirs[0] is the root and dirs.back() the folder that where names, so dirs holds one entry more
  // than where. While a name is being examined, where already includes it; each branch that goes
  // on must bring the two back in step.
  std::vector<UniqueFd> dirs;
  std::vector<std::string> where;
  {
    UniqueFd root(open(p.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
      if (errno == ENOENT && missing == MissingParts::kAllow) {
        end.folder_missing = true;
        end.where = p.names;
        check_not_refused(p, end.where);
        return end;
      }
      fail(errno, p.root);
    }
    dirs.push_back(std::move(root));
  }

  std::deque<std::string> todo(p.names.begin(), p.names.end());
  int links = 0;
  int created = 0;
  bool ended = false;
  while (!todo.empty() && !ended) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Links are already expanded, so ".." means the parent of the folder really reached. With
      // where empty that would be above the root.
      if (where.empty()) throw OutsideScope("above the granted folder");
      dirs.pop_back();
      where.pop_back();
      continue;
    }
    const bool last = todo.empty();
    where.push_back(name);
    check_not_refused(p, where);

    // O_PATH with O_NOFOLLOW yields a descriptor for the entry itself, even a link. The fstat and
    // readlinkat below then examine this same entry, whatever happens to its name.
    UniqueFd fd(openat(dirs.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      const int err = errno;
      if (err != ENOENT) fail(err, name);
      // A missing last name is a normal result in every mode: the caller gets the folder and the
      // name, and may create it.
      if (last) {
        end.dir = duplicate(dirs.back());
        end.name = name;
        end.where = where;
        return end;
      }
      if (missing == MissingParts::kCreateFolders) {
        if (++created > 4096) fail(ENOENT, name);  // someone keeps removing what was created
        // EEXIST means somebody else created the name meanwhile. Queuing it again has it opened
        // and checked like the rest, so a link placed there is not taken for a folder.
        if (mkdirat(dirs.back().get(), name.c_str(), 0777) != 0 && errno != EEXIST) fail(errno, name);
        where.pop_back();
        todo.push_front(name);  // walk into it like any other folder
        continue;
      }
      if (missing == MissingParts::kAllow) {
        // Nothing exists past the gap, so the rest is names only; ".." there could not be resolved.
        for (const auto& rest : todo) {
          if (rest == "..") fail(ENOENT, name);
          if (rest != ".") where.push_back(rest);
        }
        check_not_refused(p, where);
        end.folder_missing = true;
        end.where = where;
        return end;
      }
      fail(ENOENT, name);
    }

    struct stat st;
    if (fstat(fd.get(), &st) != 0) fail(errno, name);
    if (S_ISLNK(st.st_mode)) {
      if (!p.whole_tree) throw OutsideScope("a link in place of a picked file");
      if (++links > kMaxLinks) fail(ELOOP, name);
      where.pop_back();
      // The link's own name has been taken off where, since a relative target starts in the folder
      // that holds the link.
      const std::string target = read_link(fd.get());
      if (target.empty()) fail(ENOENT, name);
      std::vector<std::string> components;
      if (target[0] == '/') {
        auto rel = below_root(target, p);
        if (!rel) throw OutsideScope("a link pointing out of the granted folder");
        // An absolute target starts again from the root, so only the root's descriptor is kept.
        dirs.resize(1);
        where.clear();
        components = std::move(*rel);
      } else {
        components = split_components(target);
      }
      // With "c" still to visit and a link to "x/y", the queue becomes x, y, c.
      todo.insert(todo.begin(), components.begin(), components.end());
      continue;
    }
    if (last) {
      end.dir = duplicate(dirs.back());
      end.name = name;
      end.exists = true;
      end.st = st;
      end.where = where;
      ended = true;
      break;
    }
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, name);
    dirs.push_back(std::move(fd));
  }
  if (!ended) {
    // The path names a folder reached by the walk itself (the root, or via "." / "..").
    end.dir = duplicate(dirs.back());
    // "." lets open_walk_end open the folder through its own descriptor.
    end.name = ".";
    end.exists = true;
    if (fstat(end.dir.get(), &end.st) != 0) fail(errno, p.shown);
    end.where = where;
  }
  return end;
}

UniqueFd open_walk_end(const WalkEnd& end, int flags) {
  // O_NOFOLLOW makes the open fail if the last name has become a link since the walk.
  UniqueFd fd(openat(end.dir.get(), end.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) fail(errno, end.name);
  return fd;
}

}  // namespace pinwhirl
