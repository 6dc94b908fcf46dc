/*
 * Runs window command names from the page against a fake window and checks which calls reach it.
 * The toggle first asks for the present state and then acts on the answer, so its result depends
 * on the window and can fail.
 */
#include "host_commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Records the calls that act on the window and keeps the maximized flag in step with them. The
// state query is not recorded, so an empty list means that nothing was changed.
struct FakeWindow : pinwhirl::WindowControl {
  bool maximized = false;
  bool query_fails = false;
  std::vector<std::string> calls;
  void minimize() override { calls.push_back("minimize"); }
  std::optional<bool> is_maximized(std::string& error) override {
    // A failed query gives no value and fills the error text, which keeps "unknown" apart from
    // "not maximized".
    if (query_fails) {
      error = "no window manager";
      return std::nullopt;
    }
    return maximized;
  }
  void maximize() override { calls.push_back("maximize"), maximized = true; }
  void unmaximize() override { calls.push_back("unmaximize"), maximized = false; }
  void post_close_request() override { calls.push_back("close"); }
};
}  // namespace

TEST(HostCommands, EachCommandActsOnTheWindow) {
  struct Case {
    const char* name;
    bool start_maximized;
    std::vector<std::string> calls;
  } cases[] = {
      {"window_minimize", false, {"minimize"}},
      {"window_toggle_maximize", false, {"maximize"}},
      {"window_toggle_maximize", true, {"unmaximize"}},
      {"window_close", false, {"close"}},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    w.maximized = c.start_maximized;
    const auto result = pinwhirl::handle_host_command(c.name, w);
    EXPECT_TRUE(result.handled) << c.name;
    EXPECT_EQ(result.error, "") << c.name;
    EXPECT_EQ(w.calls, c.calls) << c.name;
  }
}

TEST(HostCommands, ToggleTwiceRestoresTheFormerState) {
  for (bool start : {false, true}) {
    FakeWindow w;
    w.maximized = start;
    pinwhirl::handle_host_command("window_toggle_maximize", w);
    // Works only if the state is asked for afresh each time: from false, the first call maximizes
    // and the second undoes it.
    pinwhirl::handle_host_command("window_toggle_maximize", w);
    EXPECT_EQ(w.maximized, start);
  }
}

TEST(HostCommands, FailedQueryIsReturnedAsTheError) {
  FakeWindow w;
  w.query_fails = true;
  const auto result = pinwhirl::handle_host_command("window_toggle_maximize", w);
  // The name was recognised, so the command counts as handled even though it failed; without a
  // known state the window is left alone.
  EXPECT_TRUE(result.handled);
  EXPECT_EQ(result.error, "no window manager");
  EXPECT_TRUE(w.calls.empty());
}

TEST(HostCommands, OtherNamesAreNotHandled) {
  // Names must match exactly: case, a trailing space and an empty name all count.
  for (const char* name : {"", "window_maximize", "Window_Close", "window_close ", "quit"}) {
    FakeWindow w;
    EXPECT_FALSE(pinwhirl::handle_host_command(name, w).handled) << name;
    EXPECT_TRUE(w.calls.empty());
  }
}
