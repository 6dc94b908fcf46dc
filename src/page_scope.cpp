/*
 * Grants three folder trees, then denies the updates tree, which overrides a grant covering it.
 */
#include "page_scope.h"

namespace pinwhirl {

PathScope page_file_scope(const KnownDirs& dirs) {
  PathScope scope;
  scope.allow_tree(dirs.downloads);
  scope.allow_tree(dirs.desktop);
  scope.allow_tree(dirs.app_data);
  scope.deny_tree(dirs.updates);
  return scope;
}

}  // namespace pinwhirl
