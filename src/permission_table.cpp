#include "permission_table.h"

namespace pinwhirl {

namespace {
constexpr std::string_view kPermitted[] = {
    // window control (the calling window) and its read-only queries
    "window.close",
    "window.is_maximized",
    "window.maximize",
    "window.minimize",
    "window.unmaximize",
    "window.start_dragging",
    "window.is_minimized",
    "window.is_visible",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_decorated",
    "window.inner_size",
    "window.outer_position",
    "window.title",
    // dialogs
    "dialog.open",
    "dialog.save",
    // file system (scoped, see PathScope)
    "fs.exists",
    "fs.mkdir",
    "fs.read_dir",
    "fs.read_file",
    "fs.read_text_file",
    "fs.read_text_file_lines",
    "fs.write_file",
    "fs.write_text_file",
    // HTTP client (product web service only)
    "http.fetch",
    "http.cancel",
    // opener
    "opener.open_url",
    "opener.open_path",
    "opener.reveal_item",
    // deep links
    "deep_link.get_current",
    // path queries
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // window state
    "window_state.filename",
    "window_state.restore",
    "window_state.save",
    // the host's own commands
    "window_minimize",
    "window_toggle_maximize",
    "window_close",
};
}  // namespace

bool is_permitted_operation(std::string_view operation) {
  for (auto op : kPermitted)
    if (op == operation) return true;
  return false;
}

}  // namespace pinwhirl
