#pragma once
#include <gtk/gtk.h>

#include <string>

#include "asset_table.h"

namespace pinwhirl {

// The application icons compiled in from ico/: shown on the window (and so in the taskbar and
// the window switcher), and installed into the user's hicolor icon theme under the bundle
// identifier, which the desktop entry names as its Icon.
void set_window_icons(GtkWindow* window, const AssetTable& assets);

// Writes $XDG_DATA_HOME/icons/hicolor/<size>/apps/<bundle id>.png (and the scalable drawing)
// when missing or different. Returns "" or the error text.
std::string install_desktop_icons(const AssetTable& assets);

}  // namespace pinwhirl
