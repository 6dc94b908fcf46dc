#pragma once
#include "bridge_dispatch.h"
#include "known_dirs.h"

namespace pinwhirl {

// opener.open_url for mailto, tel, http and https; opener.open_path / opener.reveal_item only
// for files inside the updates folder, where the update check keeps verified installers.
// Launching anything else would let any script that reaches the page run native code.
void register_opener_service(BridgeDispatcher& bridge, const KnownDirs& dirs);

}  // namespace pinwhirl
