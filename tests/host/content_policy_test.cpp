/*
 * Checks the content security policy built from host settings, and the reading of those settings
 * from JSON. directives() splits the policy into a map from directive name to source list, so the
 * order of directives does not matter but the text of each list must match exactly, including the
 * order of its sources. One set of settings describes a hosted deployment; the other is the
 * default, a server on the local machine.
 */
#include "content_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "host_settings.h"
#include "policy_directives.h"

namespace {

// The three origins differ, so each expected list below shows which setting a source came from.
pinwhirl::HostSettings hosted() {
  pinwhirl::HostSettings s;
  s.backend_origin = "https://abcd.backend.example";
  s.web_service_origin = "https://pinwhirl.example";
  s.identity_origin = "https://accounts.idp.example";
  return s;
}

}  // namespace

TEST(ContentPolicy, HostedDeploymentHasEveryDirective) {
  const auto d = directives(pinwhirl::build_content_security_policy(hosted()));
  EXPECT_EQ(d.at("default-src"), "'self' blob: data:");
  EXPECT_EQ(d.at("script-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(d.at("script-src-elem"), "'self' 'unsafe-inline'");
  EXPECT_EQ(d.at("script-src-attr"), "'none'");
  EXPECT_EQ(d.at("style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(d.at("img-src"), "'self' data: blob: https:");
  EXPECT_EQ(d.at("font-src"), "'self' data: https:");
  // The backend gives four sources, the host and its subdomains over both https and wss; the web
  // service gives only the https pair. The identity origin is absent, as it is needed for form
  // posts and not for connections.
  EXPECT_EQ(d.at("connect-src"),
            "'self' https://abcd.backend.example https://*.abcd.backend.example wss://abcd.backend.example "
            "wss://*.abcd.backend.example https://pinwhirl.example https://*.pinwhirl.example");
  EXPECT_EQ(d.at("media-src"), "'self' blob: data:");
  EXPECT_EQ(d.at("worker-src"), "'self' blob:");
  EXPECT_EQ(d.at("frame-src"), "'self'");
  EXPECT_EQ(d.at("object-src"), "'none'");
  EXPECT_EQ(d.at("base-uri"), "'self'");
  EXPECT_EQ(d.at("frame-ancestors"), "'none'");
  // The identity origin is listed without a wildcard for its subdomains, unlike the backend.
  EXPECT_EQ(
      d.at("form-action"),
      "'self' https://abcd.backend.example https://*.abcd.backend.example https://accounts.idp.example");
  EXPECT_TRUE(d.count("upgrade-insecure-requests"));
}

TEST(ContentPolicy, LocalCloudServerIsReachableOverPlainHttpAndWs) {
  const pinwhirl::HostSettings local;  // defaults: the local cloud server
  const auto d = directives(pinwhirl::build_content_security_policy(local));
  // The local address appears once for each scheme and gets no "*." entry, unlike the hosted
  // origins.
  EXPECT_EQ(d.at("connect-src"), "'self' http://127.0.0.1:8787 ws://127.0.0.1:8787");
  // Upgrading would send the local server's plain-HTTP traffic to a port that does not speak TLS.
  EXPECT_FALSE(d.count("upgrade-insecure-requests"));
}

TEST(ContentPolicy, NoThirdPartyScriptOriginByDefault) {
  for (const auto& settings : {hosted(), pinwhirl::HostSettings{}}) {
    const auto d = directives(pinwhirl::build_content_security_policy(settings));
    for (const char* name : {"script-src", "script-src-elem"}) {
      // Searching for "http" finds https sources as well, so one test rules out both kinds of web
      // origin.
      EXPECT_EQ(d.at(name).find("http"), std::string::npos) << d.at(name);
    }
  }
}

// Keys in the JSON replace the values passed in, and absent keys keep theirs, which is why
// web_service_origin still has its default. The bad inputs are a syntax error, a document that is
// not an object, a number where a string belongs and a string where a list belongs; each must
// throw, not fall back to the defaults.
TEST(HostSettings, JsonOverridesAndRejectsBadValues) {
  auto s = pinwhirl::parse_host_settings_json(R"({"backend_origin":"https://b.example","script_origins":[]})",
                                              pinwhirl::HostSettings{});
  EXPECT_EQ(s.backend_origin, "https://b.example");
  EXPECT_EQ(s.web_service_origin, "http://127.0.0.1:8787");
  for (const char* bad : {"not json", "[]", R"({"backend_origin": 5})", R"({"script_origins": "x"})"}) {
    EXPECT_THROW(pinwhirl::parse_host_settings_json(bad, {}), std::runtime_error) << bad;
  }
}
