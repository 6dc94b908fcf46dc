#pragma once
#include "bridge_dispatch.h"
#include "path_scope.h"

namespace pinwhirl {

// exists, mkdir, read_dir, read_file (base64), read_text_file, read_text_file_lines,
// write_file (base64), write_text_file. Every path is located in the scope and then reached
// with walk_beneath from its granted folder, so a link never leads out of it; writes replace
// the target atomically in the very folder that was checked.
void register_fs_service(BridgeDispatcher& bridge, const PathScope& scope);

}  // namespace pinwhirl
