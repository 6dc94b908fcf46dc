/*
 * Runs load_settings on a table of cases, each made of a config file text, environment variables
 * and arguments, and compares the settings or the error. For each case the loop clears the
 * PINWHIRL_ variables, sets the case's own, writes the file if there is one and builds an argv.
 * The environment belongs to the whole process and one file path is reused, so cases must run one
 * after another, and both are cleaned up at the end.
 */
#include "settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace pinwhirl::server;

namespace {

// A config file, environment and command line in, the settings (or the refusal) out. Every
// case starts from a clean environment: only its own PINWHIRL_* variables are set.
struct SettingsCase {
  const char* name;
  const char* file;  // JSON text of the config file, nullptr for none
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  // Looked for inside the reported error, so a case may give just the telling part of the message.
  std::string error;  // "" when the settings load
  // From here on, the values expected when a case leaves them out. They double as the program's
  // defaults, which the "defaults" case checks with no file, variables or options.
  int port = 8787;
  std::string data_dir = "data";
  bool confirm_signups = false;
  bool dev_identity_provider = false;
  std::vector<std::string> redirect_allow_list = {};
  std::string sqlite_synchronous = "FULL";
};

TEST(Settings, FileThenEnvironmentThenOptionsAndInvalidValuesRefused) {
  // The process id keeps test processes running at the same time from writing to one another's
  // file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("pinwhirl-settings-" + std::to_string(::getpid()) + ".json"))
          .string();
  // Options beat the environment, which beats the file: with port 9001, 9002 and 9003 given in
  // that order of sources, 9003 wins. An option's value may follow as the next argument or after
  // `=`, and its dashes stand for underscores in the setting's name. A list from the environment
  // is split at commas, trimmed and rid of empty items, so " a , b,,c " gives a, b and c.
  const SettingsCase cases[] = {
      {"defaults", nullptr, {}, {}, ""},
      {"file only",
       R"({"port": 9001, "data_dir": "/srv/pw", "confirm_signups": true,
                       "redirect_allow_list": ["https://a.example/*", "pinwhirl://x"]})",
       {},
       {},
       "",
       9001,
       "/srv/pw",
       true,
       false,
       {"https://a.example/*", "pinwhirl://x"}},
      {"environment over file",
       R"({"port": 9001, "data_dir": "/srv/pw"})",
       {{"PINWHIRL_PORT", "9002"}},
       {},
       "",
       9002,
       "/srv/pw"},
      {"options over environment and file",
       R"({"port": 9001})",
       {{"PINWHIRL_PORT", "9002"}, {"PINWHIRL_DEV_IDENTITY_PROVIDER", "false"}},
       {"--port", "9003", "--dev-identity-provider=true"},
       "",
       9003,
       "data",
       false,
       true},
      {"config named by the environment",
       R"({"sqlite_synchronous": "NORMAL"})",
       {},
       {},
       "",
       8787,
       "data",
       false,
       false,
       {},
       "NORMAL"},
      {"list from the environment",
       nullptr,
       {{"PINWHIRL_REDIRECT_ALLOW_LIST", " a , b,,c "}},
       {},
       "",
       8787,
       "data",
       false,
       false,
       {"a", "b", "c"}},
      {"unknown key in the file", R"({"prot": 1})", {}, {}, "config file: unknown setting: prot"},
      {"file that is no object", "[1, 2]", {}, {}, "is not a JSON object"},
      {"number in a flag",
       R"({"confirm_signups": 3})",
       {},
       {},
       "config file: confirm_signups: expected true or false"},
      {"float in the file", R"({"port": 80.5})", {}, {}, "config port: unsupported value"},
      {"word for a number", nullptr, {{"PINWHIRL_PORT", "eighty"}}, {}, "port: not a number: eighty"},
      {"negative number", nullptr, {}, {"--threads", "-2"}, "threads: not a number: -2"},
      {"trailing junk", nullptr, {}, {"--max-rows=10k"}, "max_rows: not a number: 10k"},
      {"unknown option", nullptr, {}, {"--colour", "red"}, "unknown setting: colour"},
      {"option without value", nullptr, {}, {"--port"}, "missing value for --port"},
      {"bare argument", nullptr, {}, {"serve"}, "unexpected argument: serve"},
      {"bad synchronous mode",
       nullptr,
       {{"PINWHIRL_SQLITE_SYNCHRONOUS", "OFF"}},
       {},
       "sqlite_synchronous: expected FULL, NORMAL or EXTRA"},
      {"bad flag word",
       nullptr,
       {{"PINWHIRL_GROUP_COMMIT", "maybe"}},
       {},
       "group_commit: expected true or false"},
  };
  for (const auto& c : cases) {
    // Names collected first: unsetenv changes environ under the loop.
    std::vector<std::string> ours;
    // Entries have the form NAME=value; unsetenv needs the name alone, hence the cut at `=`.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PINWHIRL_", 0) == 0)
        ours.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
    for (const auto& name : ours) ::unsetenv(name.c_str());
    for (const auto& [k, v] : c.env) ::setenv(k.c_str(), v.c_str(), 1);
    // Has to come after the clearing above, which would remove PINWHIRL_CONFIG too. That same
    // clearing keeps a case without a file from picking up the previous case's one.
    if (c.file) {
      // The unnamed stream closes at the end of the statement, so the text is on file before
      // load_settings reads it; opening it also empties what an earlier case wrote.
      std::ofstream(file) << c.file;
      ::setenv("PINWHIRL_CONFIG", file.c_str(), 1);
    }
    // argv[0] is the program name, as main would get it.
    std::vector<std::string> args = {"pinwhirl-server"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change or go away before
    // load_settings returns.
    for (auto& a : args) argv.push_back(a.data());
    const SettingsResult r = load_settings(static_cast<int>(argv.size()), argv.data());
    if (!c.error.empty()) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": got \"" << r.error << "\"";
      // A refused case has no settings worth comparing.
      continue;
    }
    EXPECT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.settings.port, c.port) << c.name;
    EXPECT_EQ(r.settings.data_dir, c.data_dir) << c.name;
    EXPECT_EQ(r.settings.confirm_signups, c.confirm_signups) << c.name;
    EXPECT_EQ(r.settings.dev_identity_provider, c.dev_identity_provider) << c.name;
    EXPECT_EQ(r.settings.redirect_allow_list, c.redirect_allow_list) << c.name;
    EXPECT_EQ(r.settings.sqlite_synchronous, c.sqlite_synchronous) << c.name;
  }
  ::unsetenv("PINWHIRL_CONFIG");
  // Leaves no variables of the last case behind for other tests in the same process.
  for (const auto& c : cases)
    for (const auto& [k, v] : c.env) ::unsetenv(k.c_str());
  std::filesystem::remove(file);
}

}  // namespace
