/*
 * Runs PathScope against real files, folders and symlinks on disk, so that link resolution is
 * exercised and not just string comparison. The fixture lays out an allowed folder beside an
 * outside one, with links that stay within the border or cross it, and grants the allowed tree.
 * The tests then ask check(), whose result is empty for a refused path and holds the resolved path
 * otherwise.
 */
#include "path_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

using pinwhirl::PathScope;

// gtest builds a new fixture object for each test, so what one test grants with allow_picked is
// gone in the next.
class PathScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // write_text also creates the parent folders, which is why allowed/ and outside/ exist before
    // the links are placed in them.
    write_text(tmp / "allowed/doc.pinwhirl", "x");
    write_text(tmp / "outside/secret.txt", "s");
    std::filesystem::create_directories(tmp / "allowed/sub");
    symlink((tmp / "outside").c_str(), (tmp / "allowed/link-out").c_str());
    symlink((tmp / "outside/secret.txt").c_str(), (tmp / "allowed/secret-link").c_str());
    symlink((tmp / "allowed/doc.pinwhirl").c_str(), (tmp / "allowed/inner-link").c_str());
    // symlink() does not need its target to exist: this link names a missing file, and the next
    // one names itself and can never be resolved.
    symlink((tmp / "outside/not-yet").c_str(), (tmp / "allowed/dangling").c_str());
    symlink((tmp / "allowed/loop").c_str(), (tmp / "allowed/loop").c_str());
    scope.allow_tree(tmp / "allowed");
  }
  TempDir tmp;
  PathScope scope;
};

TEST_F(PathScopeTest, AllowsTheTreeAndRefusesEscapes) {
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {tmp / "allowed", true},
      {tmp / "allowed/doc.pinwhirl", true},
      {tmp / "allowed/sub/new-file.json", true},           // not there yet: writes create it
      {tmp / "allowed/new-folder/deeper/file.txt", true},  // several missing levels
      {tmp / "allowed/./sub/../doc.pinwhirl", true},
      {tmp / "allowed/inner-link", true},  // a link that stays inside
      {tmp / "allowed/../outside/secret.txt", false},
      {tmp / "allowed/sub/../../outside/secret.txt", false},
      {tmp / "allowed/missing/../../outside/secret.txt", false},
      {tmp / "allowed/link-out/secret.txt", false},  // folder link pointing out
      {tmp / "allowed/secret-link", false},          // file link pointing out
      {tmp / "allowed/dangling", false},             // would create a file outside
      {tmp / "allowed/loop", false},
      {tmp / "allowedness/file", false},  // a sibling whose name merely starts the same
      {tmp / "outside/secret.txt", false},
      {"allowed/doc.pinwhirl", false},  // relative
      {"", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.check(c.path).has_value(), c.allowed) << c.path;
}

TEST_F(PathScopeTest, PickedFileAddsOnlyThatFileAndPickedFolderItsTree) {
  EXPECT_FALSE(scope.check(tmp / "outside/secret.txt"));
  scope.allow_picked(tmp / "outside/secret.txt");
  EXPECT_TRUE(scope.check(tmp / "outside/secret.txt"));
  // The refusal comes from the grant and not from the folder: picking secret.txt does not open its
  // siblings.
  EXPECT_FALSE(scope.check(tmp / "outside/other.txt"));

  // The folder has to exist before it is picked here, since the path that does not exist further
  // down is granted as a single file.
  write_text(tmp / "picked-dir/a.txt", "a");
  scope.allow_picked(tmp / "picked-dir");
  EXPECT_TRUE(scope.check(tmp / "picked-dir/a.txt"));
  EXPECT_TRUE(scope.check(tmp / "picked-dir/b/new.txt"));

  // A save dialog picks a file that does not exist yet.
  scope.allow_picked(tmp / "saved/board.pinwhirl");
  EXPECT_TRUE(scope.check(tmp / "saved/board.pinwhirl"));
  EXPECT_FALSE(scope.check(tmp / "saved/other.pinwhirl"));
}

TEST_F(PathScopeTest, ResolvedPathIsReturned) {
  // "sub/.." cancels out and inner-link is followed, so the answer names doc.pinwhirl. The
  // expected side goes through canonical() as well, in case the temporary folder is itself reached
  // through a link.
  EXPECT_EQ(scope.check(tmp / "allowed/sub/../inner-link").value(),
            std::filesystem::canonical(tmp / "allowed/doc.pinwhirl").string());
}
