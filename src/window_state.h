#pragma once
#include <map>
#include <optional>
#include <string>

namespace pinwhirl {

// A window's remembered geometry and flags. Width/height are the inner size and x/y the
// position of the last normal (not maximised, not full-screen) placement, so restoring a
// maximised window and then unmaximising it lands where the user had it.
struct WindowStateRecord {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prev_x = 0;
  int prev_y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = false;
  bool fullscreen = false;
};

inline constexpr const char* kWindowStateFileName = ".window-state.json";

// Per window label. A missing or damaged file gives an empty map, and a record with a field
// missing, of the wrong type or out of range (sizes 1..32767, positions -32768..32767) is
// left out; the window then opens with its configured defaults — never an error that stops
// start-up.
std::map<std::string, WindowStateRecord> load_window_states(const std::string& file);
// Atomic replace; returns "" or the error text.
std::string save_window_states(const std::string& file,
                               const std::map<std::string, WindowStateRecord>& states);

}  // namespace pinwhirl
