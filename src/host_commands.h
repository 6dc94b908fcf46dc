#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pinwhirl {

// What the three host commands need from the window whose page invoked them.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  // nullopt when the window cannot tell; error then explains why.
  virtual std::optional<bool> is_maximized(std::string& error) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Queues a close request on the event loop; a window cannot close from inside its own handling.
  virtual void post_close_request() = 0;
};

struct CommandResult {
  bool handled = false;  // false: not one of the host's commands
  std::string error;     // empty on success
};

// window_minimize, window_toggle_maximize, window_close; any other name is not handled.
CommandResult handle_host_command(std::string_view name, WindowControl& window);

}  // namespace pinwhirl
