#include "window_state.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

TEST(WindowState, RoundTripsEveryAspect) {
  TempDir tmp;
  pinwhirl::WindowStateRecord s;
  s.width = 1234;
  s.height = 777;
  s.x = 40;
  s.y = -20;
  s.prev_x = 10;
  s.prev_y = 11;
  s.has_position = true;
  s.maximized = true;
  s.visible = false;
  s.decorated = true;
  s.fullscreen = true;
  ASSERT_EQ(pinwhirl::save_window_states(tmp / "state.json", {{"main", s}}), "");
  const auto loaded = pinwhirl::load_window_states(tmp / "state.json").at("main");
  EXPECT_EQ(loaded.width, 1234);
  EXPECT_EQ(loaded.height, 777);
  EXPECT_EQ(loaded.x, 40);
  EXPECT_EQ(loaded.y, -20);
  EXPECT_EQ(loaded.prev_x, 10);
  EXPECT_EQ(loaded.prev_y, 11);
  EXPECT_TRUE(loaded.has_position);
  EXPECT_TRUE(loaded.maximized);
  EXPECT_FALSE(loaded.visible);
  EXPECT_TRUE(loaded.decorated);
  EXPECT_TRUE(loaded.fullscreen);
}

TEST(WindowState, DamagedFilesGiveDefaultsNotErrors) {
  TempDir tmp;
  for (const char* text : {"", "{", "[1,2]", "null", R"({"main": 5})",
                           R"({"main": {"width": "wide", "height": 1e300, "maximized": "yes"}})"}) {
    write_text(tmp / "state.json", text);
    const auto states = pinwhirl::load_window_states(tmp / "state.json");
    if (states.count("main")) {
      EXPECT_EQ(states.at("main").width, 0) << text;
      EXPECT_EQ(states.at("main").height, 0) << text;
      EXPECT_FALSE(states.at("main").maximized) << text;
    }
  }
  EXPECT_TRUE(pinwhirl::load_window_states(tmp / "missing.json").empty());
}
