/*
 * Checks how pinwhirl: URLs are picked out of a command line, and the desktop entry text that
 * registers the program as their handler.
 */
#include "deep_link.h"

#include <gtest/gtest.h>

TEST(DeepLink, PicksTheOwnSchemeUrlsInOrder) {
  // The scheme is compared without regard to case and up to its colon, so pinwhirl-asset: is
  // passed over while a bare pinwhirl: counts.
  const std::vector<std::string> args{"--flag",
                                      "pinwhirl://auth/callback?code=abc",
                                      "https://x.example",
                                      "PINWHIRL://board/7",
                                      "pinwhirl-asset://app/x",
                                      "/home/u/file.pinwhirl",
                                      "pinwhirl:"};
  const auto urls = pinwhirl::deep_link_urls(args);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], "pinwhirl://auth/callback?code=abc");
  EXPECT_EQ(urls[1], "PINWHIRL://board/7");
  EXPECT_EQ(urls[2], "pinwhirl:");
}

TEST(DeepLink, ExecPathIsQuotedForTheDesktopEntry) {
  EXPECT_EQ(pinwhirl::desktop_exec_quote("/opt/pinwhirl/pinwhirl"), "\"/opt/pinwhirl/pinwhirl\"");
  // Desktop files undo string escapes before Exec quoting, so $ takes two backslashes; a lone %
  // would start a field code.
  EXPECT_EQ(pinwhirl::desktop_exec_quote("/a b/$x`y\"%"), "\"/a b/\\\\$x\\\\`y\\\\\"%%\"");
  const std::string entry = pinwhirl::desktop_entry_text("/opt/p w/pinwhirl");
  EXPECT_NE(entry.find("Exec=\"/opt/p w/pinwhirl\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/pinwhirl;\n"), std::string::npos);
}
