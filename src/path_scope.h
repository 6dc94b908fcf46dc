#pragma once
#include <optional>
#include <string>
#include <vector>

#include "scoped_walk.h"

namespace pinwhirl {

// The folders (with all descendants) and single files the page may touch, and the folders
// inside them it may never touch. A path is normalised as text first ("." and ".." applied),
// then matched against the grants; the file itself is then reached with walk_beneath, so a
// link can never lead out of the granted folder, neither when checking nor when opening.
class PathScope {
 public:
  void allow_tree(const std::string& folder);
  // A path the user picked in a dialog: a folder adds its tree, a file (existing or to be
  // created) adds that one path.
  void allow_picked(const std::string& path);
  // Takes a folder and everything below it out of the scope, whatever grant covers it.
  void deny_tree(const std::string& folder);

  // The grant covering the path, with the names below it; nullopt when none does.
  std::optional<ScopedPath> locate(const std::string& path) const;

  // The real path (links inside the grant applied) when the path is inside the scope. For
  // callers that hand a path to another program; file access itself goes through locate.
  std::optional<std::string> check(const std::string& path) const;

 private:
  struct Grant {
    std::vector<std::string> aliases;  // normalised as given, and with links resolved
    std::string resolved;
  };
  std::vector<Grant> trees_;
  std::vector<Grant> files_;
  std::vector<Grant> denied_;
};

}  // namespace pinwhirl
