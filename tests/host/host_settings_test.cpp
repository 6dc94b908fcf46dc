/*
 * Feeds host.json and environment variables to the settings loader and checks either its start-up
 * error or the content security policy built from the result. Each table row runs the whole path
 * from file and environment through load_host_settings and build_content_security_policy to single
 * directives. The environment is shared by the whole process, so every row first clears what the
 * one before it left, and the test clears it again at the end.
 */
#include "host_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include "content_policy.h"
#include "policy_directives.h"
#include "temp_dir.h"

namespace {

// The variables that override host.json. A new override has to be added here too, or its value
// would leak from one row into the next.
const char* const kEnvNames[] = {"PINWHIRL_BACKEND_ORIGIN", "PINWHIRL_WEB_ORIGIN",
                                 "PINWHIRL_IDENTITY_ORIGIN"};

// One row of the table. A non-null error selects the failure check, and the three directive fields
// are then null and must not be read.
struct Case {
  const char* name;
  const char* file;  // host.json content; nullptr: the named file does not exist
  std::map<std::string, std::string> env;
  // Either the error text part, or the exact sources of the directives the settings feed.
  const char* error;
  const char* script;
  const char* connect;
  const char* form;
};

// Builds a row that must stop start-up. The error may be just a part of the message, so a row can
// leave out the offending value.
Case fails(const char* name, const char* file, std::map<std::string, std::string> env, const char* error) {
  return {name, file, std::move(env), error, nullptr, nullptr, nullptr};
}

// Builds a row that must load. The three source lists are compared whole, so an extra source or
// another order fails too.
Case gives(const char* name, const char* file, std::map<std::string, std::string> env, const char* script,
           const char* connect, const char* form) {
  return {name, file, std::move(env), nullptr, script, connect, form};
}

// What the policy holds when nothing is configured. The backend, web and identity origins then
// share one local address, which appears once per scheme rather than once per setting. Only
// connect-src gets the ws: form, as a form cannot be sent to a web socket.
constexpr const char* kSelfScript = "'self' 'unsafe-inline'";
constexpr const char* kLocalConnect = "'self' http://127.0.0.1:8787 ws://127.0.0.1:8787";
constexpr const char* kLocalForm = "'self' http://127.0.0.1:8787";

}  // namespace

// Start-up reads host.json and the environment and turns every origin into the exact policy
// source; anything that is not an http(s) origin stops start-up with a clear message.
TEST(HostSettings, EachInputGivesAStartUpErrorOrTheExactPolicySources) {
  TempDir tmp;
  const Case cases[] = {
      gives("defaults", "{}", {}, kSelfScript, kLocalConnect, kLocalForm),
      gives("script origins reduced to origins",
            R"~({"script_origins": ["https://cdn.example.com/lib/x.js?v=1", "HTTPS://Fonts.Example:443/"]})~",
            {}, "'self' 'unsafe-inline' https://cdn.example.com https://fonts.example", kLocalConnect,
            kLocalForm),
      gives("script origin with a port", R"~({"script_origins": ["http://10.0.0.5:8080/x"]})~", {},
            "'self' 'unsafe-inline' http://10.0.0.5:8080", kLocalConnect, kLocalForm),
      fails("wildcard script source", R"~({"script_origins": ["*"]})~", {},
            "setting script_origins is not an http(s) origin: *"),
      fails("policy keyword", R"~({"script_origins": ["'unsafe-eval'"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("injected directive", R"~({"script_origins": ["https://cdn.example; script-src *"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("encoded directive", R"~({"script_origins": ["https://cdn.example%3B%20script-src%20*"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("wildcard host", R"~({"script_origins": ["https://*.example.com"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("quote in the host", R"~({"script_origins": ["https://a'b.example"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("script scheme", R"~({"script_origins": ["javascript:alert(1)"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("data scheme", R"~({"script_origins": ["data:text/javascript,1"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("no host", R"~({"script_origins": ["https://"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("bare host", R"~({"script_origins": ["cdn.example.com"]})~", {},
            "setting script_origins is not an http(s) origin"),
      fails("script origins not a list", R"~({"script_origins": "https://cdn.example"})~", {},
            "script_origins must be a list"),
      fails("script origins holding a number", R"~({"script_origins": [5]})~", {},
            "script_origins must hold strings"),
      gives(
          "backend from the file, path dropped",
          R"~({"backend_origin": "https://api.example.com/v1/", "identity_origin": "https://idp.example/login"})~",
          {}, kSelfScript,
          "'self' https://api.example.com https://*.api.example.com wss://api.example.com "
          "wss://*.api.example.com http://127.0.0.1:8787",
          "'self' https://api.example.com https://*.api.example.com https://idp.example"),
      gives(
          "environment wins over the file",
          R"~({"backend_origin": "https://file.example", "web_service_origin": "https://web-file.example"})~",
          {{"PINWHIRL_BACKEND_ORIGIN", "https://env.example:8443"}, {"PINWHIRL_WEB_ORIGIN", ""}}, kSelfScript,
          "'self' https://env.example:8443 https://*.env.example:8443 wss://env.example:8443 "
          "wss://*.env.example:8443 https://web-file.example https://*.web-file.example",
          "'self' https://env.example:8443 https://*.env.example:8443 http://127.0.0.1:8787"),
      gives("web origin from the environment", "{}",
            {{"PINWHIRL_WEB_ORIGIN", "https://pinwhirl.example/updates"}}, kSelfScript,
            "'self' http://127.0.0.1:8787 ws://127.0.0.1:8787 https://pinwhirl.example "
            "https://*.pinwhirl.example",
            kLocalForm),
      fails("bad backend in the environment", "{}", {{"PINWHIRL_BACKEND_ORIGIN", "ftp://files.example"}},
            "setting backend_origin is not an http(s) origin: ftp://files.example"),
      fails("bad web origin in the environment", "{}", {{"PINWHIRL_WEB_ORIGIN", "not a url"}},
            "setting web_service_origin is not an http(s) origin"),
      fails("bad identity origin in the file", R"~({"identity_origin": "wss://idp.example"})~", {},
            "setting identity_origin is not an http(s) origin"),
      fails("injected directive in the environment", "{}",
            {{"PINWHIRL_IDENTITY_ORIGIN", "https://idp.example; script-src *"}},
            "setting identity_origin is not an http(s) origin"),
      fails("origin of the wrong type", R"~({"backend_origin": 5})~", {},
            "setting backend_origin must be a string"),
      fails("not JSON", "{", {}, "host settings are not valid JSON"),
      fails("not an object", "[]", {}, "host settings must be a JSON object"),
      fails("named file missing", nullptr, {}, "host settings file cannot be read"),
  };
  for (const auto& c : cases) {
    const std::string file = tmp / "host.json";
    // Removed first so that a row without content really has no file; otherwise it would load the
    // one written for the row before.
    std::filesystem::remove(file);
    if (c.file) write_text(file, c.file);
    // Names the file explicitly, which makes its absence an error and keeps a real configuration
    // on the machine out of the test.
    setenv("PINWHIRL_HOST_CONFIG", file.c_str(), 1);
    // Clears values from the previous row and from the shell that started the test, before this
    // row's own are set.
    for (const char* name : kEnvNames) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);

    if (c.error) {
      // Only std::runtime_error counts as the clear message; another exception type would leave
      // the test body and fail it.
      try {
        pinwhirl::load_host_settings();
        // Reached only when loading succeeded. It records the failure and lets the remaining rows
        // run.
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
      }
      continue;
    }
    // Splits the policy text into a lookup by directive name. With at(), a directive missing from
    // the policy fails the test instead of comparing as empty.
    const auto d = directives(pinwhirl::build_content_security_policy(pinwhirl::load_host_settings()));
    EXPECT_EQ(d.at("script-src"), c.script) << c.name;
    // For script elements browsers use script-src-elem in place of script-src when it is present,
    // so the two must not drift apart.
    EXPECT_EQ(d.at("script-src-elem"), c.script) << c.name;
    EXPECT_EQ(d.at("connect-src"), c.connect) << c.name;
    EXPECT_EQ(d.at("form-action"), c.form) << c.name;
  }
  // The temporary file goes away with the test, so a later test in the same process must not be
  // pointed at it.
  unsetenv("PINWHIRL_HOST_CONFIG");
  for (const char* name : kEnvNames) unsetenv(name);
}
