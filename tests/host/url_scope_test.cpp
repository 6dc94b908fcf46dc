/*
 * Checks the two URL filters with tables of accepted and refused addresses: one decides what may
 * be opened externally, the other what the HTTP client may fetch. Both are pure functions of their
 * arguments, so the rows are independent.
 */
#include "url_scope.h"

#include <gtest/gtest.h>

TEST(UrlScope, OpenerAcceptsOnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/page", true},
      {"HTTP://Example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"pinwhirl://auth/callback", false},
      {"smb://host/share", false},
      {"https://", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pinwhirl::is_openable_url(c.url), c.ok) << c.url;
}

TEST(UrlScope, HttpClientStaysUnderTheWebServiceOrigin) {
  // No port is named, so the https default applies: ":443" matches and ":8443" does not.
  const char* origin = "https://pinwhirl.example";
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://pinwhirl.example/update/latest.json", true},
      {"https://PINWHIRL.example:443/x", true},
      {"https://pinwhirl.example", true},
      {"http://pinwhirl.example/update/latest.json", false},   // other scheme
      {"https://pinwhirl.example:8443/x", false},              // other port
      {"https://pinwhirl.example.evil.com/x", false},          // suffix trick
      {"https://evil.com/?https://pinwhirl.example/", false},  // in the query
      {"https://pinwhirl.example@evil.com/x", false},          // user-info trick
      {"https://evil.com\\@pinwhirl.example/", false},
      {"file:///pinwhirl.example", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pinwhirl::is_url_under_origin(c.url, origin), c.ok) << c.url;
}
