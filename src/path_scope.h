#pragma once
#include <optional>
#include <string>
#include <vector>

namespace pinwhirl {

// Resolves an absolute path the way the file system will: symbolic links in the part that
// exists are followed, "." and ".." are applied afterwards. Returns nullopt for relative
// paths, NUL bytes, dangling links or link loops — none of which may be trusted for scoping.
std::optional<std::string> resolve_path_fully(const std::string& path);

// The folders (with all descendants) and single files the page may touch. Every check
// runs on the fully resolved path, so "..", and links pointing out of a folder, are refused.
class PathScope {
 public:
  void allow_tree(const std::string& folder);
  // A path the user picked in a dialog: a folder adds its tree, a file (existing or to be
  // created) adds that one path.
  void allow_picked(const std::string& path);

  // The resolved path when it is inside the scope.
  std::optional<std::string> check(const std::string& path) const;

 private:
  std::vector<std::string> trees_;
  std::vector<std::string> files_;
};

}  // namespace pinwhirl
