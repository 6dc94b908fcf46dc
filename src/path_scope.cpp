#include "path_scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace pinwhirl {

namespace {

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

bool is_within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::optional<std::string> resolve_path_fully(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;

  // Walk component by component. While components exist, realpath() gives the truth
  // (following links); once one is missing, the rest is applied lexically.
  std::string resolved = "/";
  bool exists = true;
  for (const auto& part : split_components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      const auto slash = resolved.find_last_of('/');
      resolved = slash == 0 ? "/" : resolved.substr(0, slash);
      continue;
    }
    std::string next = resolved == "/" ? "/" + part : resolved + "/" + part;
    if (exists) {
      struct stat st;
      if (lstat(next.c_str(), &st) == 0) {
        char buf[PATH_MAX];
        if (!realpath(next.c_str(), buf)) return std::nullopt;  // dangling link or loop
        next = buf;
      } else {
        exists = false;
      }
    }
    resolved = next;
  }
  return resolved;
}

void PathScope::allow_tree(const std::string& folder) {
  if (auto r = resolve_path_fully(folder)) trees_.push_back(*r);
}

void PathScope::allow_picked(const std::string& path) {
  auto r = resolve_path_fully(path);
  if (!r) return;
  struct stat st;
  if (stat(r->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    trees_.push_back(*r);
  else
    files_.push_back(*r);
}

std::optional<std::string> PathScope::check(const std::string& path) const {
  auto r = resolve_path_fully(path);
  if (!r) return std::nullopt;
  for (const auto& t : trees_)
    if (is_within(*r, t)) return r;
  for (const auto& f : files_)
    if (*r == f) return r;
  return std::nullopt;
}

}  // namespace pinwhirl
