#pragma once
#include <string>

namespace pinwhirl {

// The well-known folders the page may ask for, resolved once at start.
struct KnownDirs {
  std::string app_data;   // $XDG_DATA_HOME/com.pinwhirl.canvas
  std::string downloads;  // XDG download folder, else ~/Downloads
  std::string desktop;    // XDG desktop folder, else ~/Desktop
  std::string home;
  std::string updates;  // app_data/updates: verified installers of the update check
};

KnownDirs discover_known_dirs();

}  // namespace pinwhirl
