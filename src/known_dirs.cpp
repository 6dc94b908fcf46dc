/*
 * Resolves the user's standard folders through GLib and derives the application's own data and
 * update folders from them.
 */
#include "known_dirs.h"

#include <glib.h>

#include "app_identity.h"

namespace pinwhirl {

namespace {
std::string special_dir(GUserDirectory which, const char* fallback_name) {
  const char* dir = g_get_user_special_dir(which);
  // GLib returns null for a folder that is not configured; the home folder plus the fallback name
  // then stands in.
  if (dir && *dir) return dir;
  return std::string(g_get_home_dir()) + "/" + fallback_name;
}
}  // namespace

KnownDirs discover_known_dirs() {
  KnownDirs dirs;
  dirs.home = g_get_home_dir();
  dirs.app_data = std::string(g_get_user_data_dir()) + "/" + kBundleId;
  dirs.downloads = special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  dirs.desktop = special_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
  dirs.updates = dirs.app_data + "/updates";
  return dirs;
}

}  // namespace pinwhirl
