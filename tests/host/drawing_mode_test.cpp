#include "drawing_mode.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using pinwhirl::choose_drawing_mode;
using pinwhirl::drawing_mode_name;

// The setting (PINWHIRL_DRAWING_MODE) and whether a GPU render node exists decide how the
// web view draws; a render node is never given up for software unless asked for.
TEST(DrawingMode, SettingAndRenderNodeDecideTheMode) {
  struct Case {
    const char* setting;
    bool render_node;
    const char* mode;
    const char* reason_part;
  };
  const Case cases[] = {
      {nullptr, true, "gpu", "a GPU render node is present"},
      {nullptr, false, "software", "no GPU render node"},
      {"", false, "software", "no GPU render node"},
      {"auto", true, "gpu", "a GPU render node is present"},
      {"software", true, "software", "PINWHIRL_DRAWING_MODE=software"},
      {"software", false, "software", "PINWHIRL_DRAWING_MODE=software"},
      {"gl", false, "software-gl", "PINWHIRL_DRAWING_MODE=gl"},
      {"gl", true, "gpu", "PINWHIRL_DRAWING_MODE=gl"},
      {"gpu", true, "gpu", "PINWHIRL_DRAWING_MODE=gpu"},
      {"gpu", false, "software", "PINWHIRL_DRAWING_MODE=gpu but no GPU render node"},
      {"fast please", false, "software", "unknown PINWHIRL_DRAWING_MODE ignored"},
      {"fast please", true, "gpu", "unknown PINWHIRL_DRAWING_MODE ignored"},
  };
  for (const auto& c : cases) {
    const auto choice = choose_drawing_mode(c.setting, c.render_node);
    const std::string label =
        std::string(c.setting ? c.setting : "(unset)") + (c.render_node ? " +node" : " -node");
    EXPECT_STREQ(drawing_mode_name(choice.mode), c.mode) << label;
    EXPECT_NE(choice.reason.find(c.reason_part), std::string::npos) << label << ": " << choice.reason;
  }
}

// Drawn on the CPU, note shadows come without blur (a blurred one is painted again at every
// frame of a pan); with a GPU the page's own soft shadow stays.
TEST(DrawingMode, CpuDrawnModesGetUnblurredNoteShadows) {
  using pinwhirl::drawing_style_sheet;
  using pinwhirl::DrawingMode;
  EXPECT_EQ(drawing_style_sheet(DrawingMode::kGpu), nullptr);
  for (const DrawingMode mode : {DrawingMode::kSoftware, DrawingMode::kSoftwareGl}) {
    const char* css = drawing_style_sheet(mode);
    ASSERT_NE(css, nullptr) << drawing_mode_name(mode);
    const std::string sheet(css);
    ASSERT_NE(sheet.find("--note-shadow:"), std::string::npos) << sheet;
    ASSERT_NE(sheet.find("!important"), std::string::npos) << "a user sheet needs it to win: " << sheet;
    // Each shadow is "x y blur spread colour": the third length must be 0.
    const std::regex shadow(R"((-?\d+(?:px)?) (-?\d+(?:px)?) (-?\d+(?:px)?)(?: (-?\d+(?:px)?))? rgba)");
    int shadows = 0;
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), shadow); it != std::sregex_iterator();
         ++it) {
      ++shadows;
      EXPECT_EQ(std::stod((*it)[3].str()), 0.0) << (*it)[0].str();
    }
    EXPECT_GT(shadows, 0) << sheet;
  }
}
