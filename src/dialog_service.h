#pragma once
#include "bridge_dispatch.h"
#include "main_window.h"
#include "path_scope.h"

namespace pinwhirl {

// dialog.open / dialog.save: the native file choosers. Whatever the user picks is added to
// the file-system scope for the rest of the run.
void register_dialog_service(BridgeDispatcher& bridge, MainWindow*& window, PathScope& scope);

}  // namespace pinwhirl
