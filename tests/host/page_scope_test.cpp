/*
 * Builds the scope the page gets from a set of known folders and sends file commands through the
 * bridge to see what it lets through. The folders live in a temporary home with the updates folder
 * nested in the application data, so a refusal has to win over the grant around it. Tests lay out
 * files and links first, then call start, and only then send commands.
 */
#include "page_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fs_service.h"
#include "recording_reply.h"
#include "temp_dir.h"

using pinwhirl::Json;

// The page's own scope, through the bridge: the updates folder (inside the application-data
// folder) is out of reach for reading and writing, whichever way the path is spelled.
class PageScopeTest : public ::testing::Test {
 protected:
  // The updates folder is named but not created, so each test decides whether it exists when the
  // scope is built.
  void SetUp() override {
    dirs.home = tmp.path();
    dirs.app_data = tmp / "data/com.pinwhirl.canvas";
    dirs.downloads = tmp / "Downloads";
    dirs.desktop = tmp / "Desktop";
    dirs.updates = dirs.app_data + "/updates";
    std::filesystem::create_directories(dirs.downloads);
    write_text(dirs.app_data + "/board.json", "{}");
  }
  // Kept apart from SetUp so that a test can put links and folders in place first. It assigns the
  // scope anew, so anything granted before this call is lost.
  void start() {
    scope = pinwhirl::page_file_scope(dirs);
    pinwhirl::register_fs_service(bridge, scope);
  }
  std::shared_ptr<RecordingReply> call(const std::string& op, const Json& args) {
    auto reply = std::make_shared<RecordingReply>();
    bridge.dispatch("pinwhirl-asset://app/canvas/index.html", {{"cmd", op}, {"args", args}}, reply);
    EXPECT_TRUE(reply->answered);
    return reply;
  }
  // Sends the arguments of all the operations at once, so that a refusal can come only from the
  // path and not from a missing argument.
  void expect_refused(const std::string& op, const std::string& path) {
    const auto reply = call(op, {{"path", path},
                                 {"text", "#!/bin/sh\nrm -rf ~\n"},
                                 {"base64", "IyEvYmluL3NoCg=="},
                                 {"recursive", true}});
    EXPECT_FALSE(reply->resolved) << op << " " << path << " gave " << reply->value;
    EXPECT_NE(reply->error.find("path not allowed"), std::string::npos)
        << op << " " << path << ": " << reply->error;
  }
  TempDir tmp;
  pinwhirl::KnownDirs dirs;
  pinwhirl::PathScope scope;
  pinwhirl::BridgeDispatcher bridge;
};

TEST_F(PageScopeTest, TheUpdatesFolderIsOutOfReachEvenBeforeItExists) {
  start();
  for (const char* op : {"fs.write_text_file", "fs.mkdir", "fs.exists"}) {
    expect_refused(op, dirs.updates);
    expect_refused(op, dirs.updates + "/pinwhirl-9.9.9.deb");
    // Here sub does not exist, so the rule must also hold for ".." behind a missing folder.
    expect_refused(op, dirs.app_data + "/sub/../updates/pinwhirl-9.9.9.deb");
  }
  // The recursive mkdir calls above would have created it had one of them got through.
  EXPECT_FALSE(std::filesystem::exists(dirs.updates));
  // The rest of the application-data folder stays usable, including names that merely start alike.
  EXPECT_TRUE(
      call("fs.write_text_file", {{"path", dirs.app_data + "/updates-notes.txt"}, {"text", "x"}})->resolved);
  EXPECT_EQ(call("fs.read_text_file", {{"path", dirs.app_data + "/board.json"}})->value, "{}");
}

TEST_F(PageScopeTest, TheUpdatesFolderCannotBeReadWrittenOrReachedThroughLinks) {
  write_text(dirs.updates + "/pinwhirl-1.4.1.deb", "package");  // put there by the host
  symlink("updates", (dirs.app_data + "/upd-rel").c_str());
  symlink(dirs.updates.c_str(), (dirs.app_data + "/upd-abs").c_str());
  symlink("../updates/pinwhirl-1.4.1.deb", (dirs.app_data + "/sub-link").c_str());
  std::filesystem::create_directories(dirs.app_data + "/sub");
  // Takes two links to arrive: sub/up leads to upd-rel, which leads to updates.
  symlink("../upd-rel", (dirs.app_data + "/sub/up").c_str());
  start();
  const std::vector<std::string> paths{
      dirs.updates,
      dirs.updates + "/pinwhirl-1.4.1.deb",
      dirs.updates + "/planted.sh",
      dirs.app_data + "/upd-rel/pinwhirl-1.4.1.deb",
      dirs.app_data + "/upd-rel/planted.sh",
      dirs.app_data + "/upd-abs/planted.sh",
      dirs.app_data + "/sub/up/planted.sh",
      dirs.app_data + "/sub/../upd-abs/pinwhirl-1.4.1.deb",
  };
  // Eight paths by eight operations, 64 refusals. Reads are included because the package must stay
  // hidden from the page as well as unchanged.
  for (const auto& path : paths)
    for (const char* op : {"fs.read_text_file", "fs.read_file", "fs.read_text_file_lines", "fs.read_dir",
                           "fs.exists", "fs.write_text_file", "fs.write_file", "fs.mkdir"})
      expect_refused(op, path);
  EXPECT_EQ(read_text(dirs.updates + "/pinwhirl-1.4.1.deb"), "package");
  EXPECT_FALSE(std::filesystem::exists(dirs.updates + "/planted.sh"));
}

TEST_F(PageScopeTest, AFolderOrFilePickedInADialogDoesNotOpenTheUpdatesFolder) {
  std::filesystem::create_directories(dirs.updates);
  start();
  // Picks the folder itself, a file in it that does not exist yet, and then a folder far above it.
  // None of these grants may outrank the refusal.
  scope.allow_picked(dirs.updates);
  scope.allow_picked(dirs.updates + "/picked.deb");
  scope.allow_picked(tmp.path());  // the whole home folder
  expect_refused("fs.write_text_file", dirs.updates + "/picked.deb");
  expect_refused("fs.write_text_file", dirs.updates + "/other.deb");
  // Shows that the home folder is writable at this point, so the refusals above come from the
  // updates folder alone.
  EXPECT_TRUE(call("fs.write_text_file", {{"path", tmp / "notes.txt"}, {"text", "x"}})->resolved);
  EXPECT_TRUE(std::filesystem::is_empty(dirs.updates));
}
