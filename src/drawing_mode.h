#pragma once
#include <string>

namespace pinwhirl {

// How the web view draws the board. A GPU render node gets WebKit's own accelerated path.
// Without one (virtual displays, remote sessions) the choice is between rasterising on the
// CPU without compositing ("software") and compositing through Mesa's software GL with the
// buffers handed over in shared memory ("gl"); PINWHIRL_DRAWING_MODE picks one explicitly.
enum class DrawingMode { kGpu, kSoftwareGl, kSoftware };

struct DrawingChoice {
  DrawingMode mode;
  std::string reason;  // for the start-up log line
};

// setting: the value of PINWHIRL_DRAWING_MODE ("auto", "gpu", "gl", "software"), or null.
// An unknown value is reported in the reason and treated as "auto".
DrawingChoice choose_drawing_mode(const char* setting, bool has_render_node);

// Whether the machine has a GPU render node (/dev/dri/renderD*).
bool has_gpu_render_node();

// The mode's name as the log line and the README spell it.
const char* drawing_mode_name(DrawingMode mode);

// A user style sheet the window adds for the mode, or null. Drawn on the CPU, the soft shadow
// under every note is blurred again at each frame of a pan or zoom; those modes get an
// unblurred edge of the same weight instead.
const char* drawing_style_sheet(DrawingMode mode);

}  // namespace pinwhirl
