#pragma once
#include "known_dirs.h"
#include "path_scope.h"

namespace pinwhirl {

// The file scope the page starts with: the downloads, desktop and application-data folders
// with all descendants, except the updates folder, where only the host itself puts files
// (the opener launches what is in it).
PathScope page_file_scope(const KnownDirs& dirs);

}  // namespace pinwhirl
