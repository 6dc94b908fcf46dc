/*
 * Saves window records to a JSON file, loads them back and checks what survives. Loading never
 * reports an error to the caller: a file or record that cannot be used leads to missing entries or
 * default values. The tests cover a full round trip, files that are damaged as a whole, and then
 * one altered field at a time beside an intact neighbour record.
 */
#include "window_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

using Json = nlohmann::json;

TEST(WindowState, RoundTripsEveryAspect) {
  TempDir tmp;
  pinwhirl::WindowStateRecord s;
  // The numbers all differ, so two fields swapped on the way to the file or back would show up. y
  // is negative because a window may sit above or left of the origin.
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
  // An empty string means success; otherwise the returned text is the failure message.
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
    // Both outcomes are accepted here: the record may be absent, or present with its defaults.
    if (states.count("main")) {
      EXPECT_EQ(states.at("main").width, 0) << text;
      EXPECT_EQ(states.at("main").height, 0) << text;
      EXPECT_FALSE(states.at("main").maximized) << text;
    }
  }
  EXPECT_TRUE(pinwhirl::load_window_states(tmp / "missing.json").empty());
}

// Every field is checked, whether or not the others are there: a record with one field missing,
// of the wrong type or out of range is left out and the window opens with its defaults.
TEST(WindowState, EachFieldIsCheckedAndADamagedRecordIsLeftOut) {
  TempDir tmp;
  // A record that loads as it stands. Every case below changes exactly one of its fields, so a
  // refusal can be traced to that field.
  const Json good = {{"width", 1024},
                     {"height", 700},
                     {"x", -40},
                     {"y", 30},
                     {"prev_x", 5},
                     {"prev_y", 6},
                     {"has_position", true},
                     {"maximized", false},
                     {"visible", true},
                     {"decorated", false},
                     {"fullscreen", true}};
  // The rows mark the borders: a width of 1 or 32767 is kept, 0 and 32768 are not; an x of -32768
  // is kept, -32769 is not. Types are strict too, so 1 is no boolean and "1024" no number.
  struct Case {
    const char* key;
    Json value;  // null with remove: the key is left out
    bool remove;
    bool kept;
  } cases[] = {
      {"width", nullptr, true, false},
      {"height", nullptr, true, false},
      {"x", nullptr, true, false},
      {"prev_y", nullptr, true, false},
      {"maximized", nullptr, true, false},
      {"fullscreen", nullptr, true, false},
      {"width", -800, false, false},
      {"height", -1, false, false},
      {"width", 0, false, false},
      {"height", 0, false, false},
      {"width", 1, false, true},
      {"width", 32767, false, true},
      {"width", 32768, false, false},
      {"height", 99999, false, false},
      {"width", 2147483648LL, false, false},
      {"height", 18446744073709551615ULL, false, false},
      {"width", -9223372036854775807LL, false, false},
      {"width", 1e300, false, false},
      {"width", 1024.5, false, false},
      {"width", "1024", false, false},
      {"height", true, false, false},
      {"width", nullptr, false, false},
      {"x", -32768, false, true},
      {"x", -32769, false, false},
      {"y", 32768, false, false},
      {"prev_x", 1e9, false, false},
      {"prev_y", "0", false, false},
      {"maximized", 1, false, false},
      {"visible", "true", false, false},
      {"decorated", nullptr, false, false},
      {"has_position", Json::array(), false, false},
  };
  for (const auto& c : cases) {
    Json record = good;
    if (c.remove)
      record.erase(c.key);
    else
      record[c.key] = c.value;
    // nlohmann::json turns a list of pairs that start with a string into an object, so this writes
    // two named records.
    write_text(tmp / "state.json", Json{{"main", record}, {"other", good}}.dump());
    const auto states = pinwhirl::load_window_states(tmp / "state.json");
    const std::string what = std::string(c.key) + (c.remove ? " missing" : " = " + c.value.dump());
    EXPECT_EQ(states.count("main"), c.kept ? 1u : 0u) << what;
    ASSERT_EQ(states.count("other"), 1u) << what;  // a damaged record does not spoil the others
    EXPECT_EQ(states.at("other").width, 1024) << what;
    if (c.kept) {
      const auto& s = states.at("main");
      // Compared with the record and not a constant, because kept rows may change width or x. No
      // kept row touches y or fullscreen, hence the fixed values after it.
      EXPECT_EQ(s.width, record["width"].get<int>()) << what;
      EXPECT_EQ(s.x, record["x"].get<int>()) << what;
      EXPECT_EQ(s.y, 30) << what;
      EXPECT_TRUE(s.fullscreen) << what;
    }
  }
}
