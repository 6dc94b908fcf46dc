#include "scoped_walk.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>

#include "atomic_write.h"
#include "path_scope.h"
#include "temp_dir.h"

// The walk hands back the folder it checked, open: swapping a folder on the way for a link
// after the check does not redirect the write that follows.
TEST(ScopedWalk, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "data/sub");
  std::filesystem::create_directories(tmp / "outside");
  pinwhirl::PathScope scope;
  scope.allow_tree(tmp / "data");
  const auto located = scope.locate(tmp / "data/sub/new.txt");
  ASSERT_TRUE(located);
  const auto end = pinwhirl::walk_beneath(*located, pinwhirl::MissingParts::kFail);
  ASSERT_FALSE(end.exists);

  ASSERT_EQ(rename((tmp / "data/sub").c_str(), (tmp / "data/sub-old").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "data/sub").c_str()), 0);
  ASSERT_EQ(pinwhirl::write_file_atomically_at(end.dir.get(), end.name, "data", located->shown), "");
  EXPECT_FALSE(std::filesystem::exists(tmp / "outside/new.txt"));
  EXPECT_EQ(read_text(tmp / "data/sub-old/new.txt"), "data");
  // A fresh walk now meets the link and refuses.
  EXPECT_THROW(pinwhirl::walk_beneath(*scope.locate(tmp / "data/sub/new.txt"), pinwhirl::MissingParts::kFail),
               pinwhirl::OutsideScope);
}

TEST(ScopedWalk, NormalisesAsTextFirst) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {{"/a/./b/../c", "/a/c"},
               {"/a/b/c/../../..", "/"},
               {"/../../x", "/x"},
               {"//a///b/", "/a/b"},
               {"/", "/"},
               {"a/b", nullptr},
               {"", nullptr}};
  for (const auto& c : cases) {
    const auto got = pinwhirl::normalise_lexically(c.in);
    if (c.out)
      EXPECT_EQ(got.value_or("<refused>"), c.out) << c.in;
    else
      EXPECT_FALSE(got) << c.in;
  }
  EXPECT_FALSE(pinwhirl::normalise_lexically(std::string("/a\0b", 4)));
}
