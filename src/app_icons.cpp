/*
 * Takes the compiled-in icons from one table and uses them in two ways: decoded as pixel images
 * for the window, and copied unchanged into the user's icon theme. Window icons are best effort
 * and skip what fails, whereas installation stops at the first problem and returns its text.
 */
#include "app_icons.h"

#include <fstream>
#include <sstream>

#include "app_identity.h"
#include "atomic_write.h"

namespace pinwhirl {

namespace {

struct IconFile {
  const char* asset;
  const char* theme_folder;  // below hicolor/
  const char* extension;
};

constexpr IconFile kIcons[] = {
    {"ico/32x32.png", "32x32", ".png"},
    {"ico/128x128.png", "128x128", ".png"},
    {"ico/256x256.png", "256x256", ".png"},
    {"ico/icon.svg", "scalable", ".svg"},
};

// Returns a pixbuf that the caller must unref, or null when the data cannot be decoded.
GdkPixbuf* decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  const bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // close stands first in the condition so that it runs even after a failed write; a loader has to
  // be closed before its last reference goes.
  if (gdk_pixbuf_loader_close(loader, nullptr) && ok) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so a reference is taken before the loader is released.
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// A file that cannot be opened counts as different, which leads to it being written.
bool same_content(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream existing;
  existing << in.rdbuf();
  return existing.str() == bytes;
}

}  // namespace

void set_window_icons(GtkWindow* window, const AssetTable& assets) {
  GList* list = nullptr;
  for (const auto& icon : kIcons) {
    if (std::string(icon.extension) != ".png") continue;
    const auto file = assets.load(icon.asset);
    if (!file) continue;
    if (GdkPixbuf* pixbuf = decode_png(file->bytes)) list = g_list_append(list, pixbuf);
  }
  if (list) gtk_window_set_icon_list(window, list);
  // The window keeps its own references, so the list and the ones taken in decode_png are released
  // here.
  g_list_free_full(list, g_object_unref);
}

std::string install_desktop_icons(const AssetTable& assets) {
  const std::string theme = std::string(g_get_user_data_dir()) + "/icons/hicolor";
  for (const auto& icon : kIcons) {
    const auto file = assets.load(icon.asset);
    if (!file) return std::string("the icon ") + icon.asset + " is not compiled in";
    const std::string dir = theme + "/" + icon.theme_folder + "/apps";
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return "cannot create " + dir;
    const std::string path = dir + "/" + kBundleId + icon.extension;
    // Unchanged icons are left alone, so a normal start writes nothing; icons written before a
    // later failure stay in place.
    if (same_content(path, file->bytes)) continue;
    const std::string err = write_file_atomically(path, file->bytes);
    if (!err.empty()) return err;
  }
  return "";
}

}  // namespace pinwhirl
