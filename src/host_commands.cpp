/*
 * Maps a command name sent by the page to calls on the abstract window and reports whether the
 * name was known and what failed.
 */
#include "host_commands.h"

namespace pinwhirl {

CommandResult handle_host_command(std::string_view name, WindowControl& window) {
  if (name == "window_minimize") {
    window.minimize();
    return {true, ""};
  }
  if (name == "window_toggle_maximize") {
    std::string error;
    const auto maximized = window.is_maximized(error);
    // Still handled: an empty error would read as success, so a text is supplied.
    if (!maximized) return {true, error.empty() ? "cannot query the window state" : error};
    if (*maximized)
      window.unmaximize();
    else
      window.maximize();
    return {true, ""};
  }
  if (name == "window_close") {
    window.post_close_request();
    return {true, ""};
  }
  return {false, ""};
}

}  // namespace pinwhirl
