/*
 * Pins down path arithmetic done on text alone, with no file system access needed for the expected
 * values.
 */
#include "path_service.h"

#include <gtest/gtest.h>

namespace ops = pinwhirl::pathops;

TEST(PathOps, Arithmetic) {
  EXPECT_EQ(ops::basename("/a/b/board.pinwhirl"), "board.pinwhirl");
  EXPECT_EQ(ops::basename("/a/b/"), "b");
  EXPECT_EQ(ops::dirname("/a/b/board.pinwhirl"), "/a/b");
  EXPECT_EQ(ops::dirname("/board"), "/");
  EXPECT_EQ(ops::dirname("board"), ".");
  EXPECT_EQ(ops::extname("/a/b.tar.gz"), "gz");
  EXPECT_EQ(ops::extname("/a/.hidden"), "");
  EXPECT_EQ(ops::extname("/a.d/file"), "");
  EXPECT_TRUE(ops::is_absolute("/x"));
  EXPECT_FALSE(ops::is_absolute("x/y"));
  EXPECT_EQ(ops::normalize("/a/./b/../c//d/"), "/a/c/d");
  EXPECT_EQ(ops::normalize("/../a"), "/a");
  // "a/.." cancels, and the remaining ".." are kept because a relative path has no root to stop
  // at.
  EXPECT_EQ(ops::normalize("../a/../../b"), "../../b");
  EXPECT_EQ(ops::join({"/data", "pinwhirl", "overflow-autosave.json"}),
            "/data/pinwhirl/overflow-autosave.json");
  // The absolute "/b" discards "a" and the working folder.
  EXPECT_EQ(ops::resolve({"a", "/b", "c/../d"}, "/cwd"), "/b/d");
  EXPECT_EQ(ops::resolve({"a"}, "/cwd"), "/cwd/a");
}
