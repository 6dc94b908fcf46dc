/*
 * Chooses how the board is drawn from a setting and the presence of a GPU render node, and
 * supplies the matching name and style sheet. The choice itself reads nothing from the system: the
 * caller passes in both facts, one of which has_gpu_render_node can provide.
 */
#include "drawing_mode.h"

#include <glib.h>

#include <cstring>

namespace pinwhirl {

namespace {

DrawingChoice automatic(bool has_render_node, const std::string& prefix) {
  if (has_render_node) return {DrawingMode::kGpu, prefix + "a GPU render node is present"};
  return {DrawingMode::kSoftware, prefix + "no GPU render node"};
}

}  // namespace

DrawingChoice choose_drawing_mode(const char* setting, bool has_render_node) {
  // Unset and empty count as "auto". The comparisons are case-sensitive, so "GPU" ends up as
  // unknown.
  if (!setting || !*setting || std::strcmp(setting, "auto") == 0) return automatic(has_render_node, "");
  if (std::strcmp(setting, "software") == 0)
    return {DrawingMode::kSoftware, "PINWHIRL_DRAWING_MODE=software"};
  if (std::strcmp(setting, "gl") == 0)
    return {has_render_node ? DrawingMode::kGpu : DrawingMode::kSoftwareGl, "PINWHIRL_DRAWING_MODE=gl"};
  if (std::strcmp(setting, "gpu") == 0) {
    if (has_render_node) return {DrawingMode::kGpu, "PINWHIRL_DRAWING_MODE=gpu"};
    // Falls back to software, with the reason "PINWHIRL_DRAWING_MODE=gpu but no GPU render node".
    return automatic(false, "PINWHIRL_DRAWING_MODE=gpu but ");
  }
  return automatic(has_render_node, "unknown PINWHIRL_DRAWING_MODE ignored; ");
}

bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  // A missing or unreadable folder counts as no render node.
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

const char* drawing_mode_name(DrawingMode mode) {
  switch (mode) {
    case DrawingMode::kGpu:
      return "gpu";
    case DrawingMode::kSoftwareGl:
      return "software-gl";
    case DrawingMode::kSoftware:
      return "software";
  }
  return "software";
}

const char* drawing_style_sheet(DrawingMode mode) {
  if (mode == DrawingMode::kGpu) return nullptr;
  // In a user style sheet, !important wins over the page's own value for the variable.
  return ":root { --note-shadow: 0 1px 0 rgba(0, 0, 0, 0.1), 0 0 0 1px rgba(0, 0, 0, 0.04) !important; }";
}

}  // namespace pinwhirl
