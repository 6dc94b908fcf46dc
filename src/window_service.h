#pragma once
#include "bridge_dispatch.h"
#include "main_window.h"

namespace pinwhirl {

// window.* (control and read-only queries of the calling window), window_state.*, and the
// host's three commands.
void register_window_service(BridgeDispatcher& bridge, MainWindow*& window);

}  // namespace pinwhirl
