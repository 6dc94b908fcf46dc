/*
 * Drives the fs.* commands through the bridge against real files, links and modes in a temporary
 * folder. The fixture grants only the data folder and keeps a sibling, outside, that holds a
 * secret, so a test can tell a refusal from a leak by looking at the disk afterwards. Each request
 * goes as JSON with a command and its arguments to the dispatcher, which checks the path against
 * the scope, and the outcome lands in a recording reply. The scope must be filled and the service
 * registered before the first call.
 */
#include "fs_service.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "recording_reply.h"
#include "temp_dir.h"

using pinwhirl::Json;

class FsServiceTest : public ::testing::Test {
 protected:
  // The folders are not made here, so write_text has to create missing parents. The escape link
  // sits inside the granted tree but leads out of it, which makes it part of each test's folder,
  // including the listing test.
  void SetUp() override {
    write_text(tmp / "data/notes.txt", "one\r\ntwo\nthree");
    write_text(tmp / "outside/secret.txt", "secret");
    symlink((tmp / "outside").c_str(), (tmp / "data/escape").c_str());
    scope.allow_tree(tmp / "data");
    pinwhirl::register_fs_service(bridge, scope);
  }
  // The reply must be answered by the time dispatch returns, since nothing here waits for it. The
  // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<RecordingReply> call(const std::string& op, const Json& args) {
    auto reply = std::make_shared<RecordingReply>();
    bridge.dispatch("pinwhirl-asset://app/canvas/index.html", {{"cmd", op}, {"args", args}}, reply);
    EXPECT_TRUE(reply->answered);
    return reply;
  }
  TempDir tmp;
  pinwhirl::PathScope scope;
  pinwhirl::BridgeDispatcher bridge;
};

TEST_F(FsServiceTest, ReadsAndWritesInsideTheScope) {
  // Reading as text keeps the line ends byte for byte, while reading as lines strips both \r\n and
  // \n and still delivers the last line, which has no line end.
  EXPECT_EQ(call("fs.read_text_file", {{"path", tmp / "data/notes.txt"}})->value, "one\r\ntwo\nthree");
  EXPECT_EQ(call("fs.read_text_file_lines", {{"path", tmp / "data/notes.txt"}})->value,
            Json::array({"one", "two", "three"}));
  EXPECT_TRUE(call("fs.write_text_file", {{"path", tmp / "data/out.json"}, {"text", "{}"}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/out.json"), "{}");

  // The length is given because the fifth byte is a zero, which would otherwise end the string
  // after four bytes. With the 0xff at its end the content is not valid UTF-8 either, so it has to
  // travel as base64.
  const std::string bytes("PK\x03\x04\0\xff", 6);
  // GLib allocates this string and the test owns it, so it is freed only after the read-back
  // comparison has used it.
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  EXPECT_TRUE(call("fs.write_file", {{"path", tmp / "data/board.pinwhirl"}, {"base64", b64}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/board.pinwhirl"), bytes);
  EXPECT_EQ(call("fs.read_file", {{"path", tmp / "data/board.pinwhirl"}})->value["base64"], b64);
  g_free(b64);

  EXPECT_TRUE(call("fs.mkdir", {{"path", tmp / "data/a/b"}, {"recursive", true}})->resolved);
  EXPECT_EQ(call("fs.exists", {{"path", tmp / "data/a/b"}})->value, true);
  // A missing path inside the scope is a normal answer of false, not an error.
  EXPECT_EQ(call("fs.exists", {{"path", tmp / "data/nope"}})->value, false);
}

// Builds one expected listing entry in the shape fs.read_dir answers with; the key names are part
// of what the page relies on.
Json entry(const std::string& name, bool dir, bool file, bool link) {
  return {{"name", name}, {"isDirectory", dir}, {"isFile", file}, {"isSymlink", link}};
}

// The file system hands out entries in no fixed order, so both sides can be compared only after
// sorting. The parameter is a copy, which leaves the recorded reply as it was.
Json sorted_by_name(Json entries) {
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  return entries;
}

TEST_F(FsServiceTest, ListsAFolderWithExactNamesAndKinds) {
  std::filesystem::create_directories(tmp / "data/sub");
  // A relative link target is looked up from the folder that holds the link, so this one leads to
  // data/notes.txt.
  symlink("notes.txt", (tmp / "data/inner").c_str());
  // With no target to describe, this entry must come out as neither file nor folder, yet still be
  // listed.
  symlink("missing-target", (tmp / "data/dangling").c_str());
  const auto reply = call("fs.read_dir", {{"path", tmp / "data"}});
  ASSERT_TRUE(reply->resolved) << reply->error;
  // Kinds describe what an entry leads to; the link flag says it is a link.
  EXPECT_EQ(sorted_by_name(reply->value),
            Json::array({entry("dangling", false, false, true), entry("escape", true, false, true),
                         entry("inner", false, true, true), entry("notes.txt", false, true, false),
                         entry("sub", true, false, false)}));
  // An empty folder gives an empty array, not null, so the page can loop over the value without a
  // check.
  EXPECT_EQ(call("fs.read_dir", {{"path", tmp / "data/sub"}})->value, Json::array());
  EXPECT_NE(call("fs.read_dir", {{"path", tmp / "data/notes.txt"}})->error.find("cannot list"),
            std::string::npos);
}

TEST_F(FsServiceTest, RefusesEveryPathOutsideTheScope) {
  // One path for each way of being outside: named directly, climbed to with "..", reached through
  // a link, elsewhere on the system, and relative, which has no granted folder to start from.
  const std::vector<std::string> outside{tmp / "outside/secret.txt", tmp / "data/../outside/secret.txt",
                                         tmp / "data/escape/secret.txt", "/etc/passwd", "relative/notes.txt"};
  for (const auto& path : outside) {
    // fs.exists is refused as well, because even a true or false would tell the page what lies
    // outside.
    for (const auto& [op, extra] :
         std::vector<std::pair<std::string, Json>>{{"fs.read_text_file", Json::object()},
                                                   {"fs.read_file", Json::object()},
                                                   {"fs.exists", Json::object()},
                                                   {"fs.read_dir", Json::object()},
                                                   {"fs.write_text_file", {{"text", "pwned"}}},
                                                   {"fs.mkdir", {{"recursive", true}}}}) {
      // The table entry is const, so the path goes into a copy that keeps the operation's own
      // extra arguments.
      Json args = extra;
      args["path"] = path;
      const auto reply = call(op, args);
      EXPECT_FALSE(reply->resolved) << op << " " << path;
      EXPECT_NE(reply->error.find("path not allowed"), std::string::npos) << reply->error;
    }
  }
  EXPECT_EQ(read_text(tmp / "outside/secret.txt"), "secret");
}

TEST_F(FsServiceTest, BadArgumentsGetClearErrors) {
  // The type is checked before the path is used, and the message names the argument.
  EXPECT_EQ(call("fs.read_text_file", {{"path", 42}})->error, "argument 'path' must be a string");
  EXPECT_NE(call("fs.write_file", {{"path", tmp / "data/x"}, {"base64", "<<not base64>>"}})
                ->error.find("not base64"),
            std::string::npos);
  // 0xff never occurs in UTF-8, so the text read must fail rather than pass damaged text on. The
  // explicit length keeps the final zero byte in the file.
  write_text(tmp / "data/binary.bin", std::string("\xff\xfe\x00", 3));
  EXPECT_NE(call("fs.read_text_file", {{"path", tmp / "data/binary.bin"}})->error.find("not a UTF-8"),
            std::string::npos);
  EXPECT_NE(call("fs.read_text_file", {{"path", tmp / "data/missing.txt"}})->error.find("cannot read"),
            std::string::npos);
  EXPECT_NE(call("fs.read_file", {{"path", tmp / "data"}})->error.find("is a folder"), std::string::npos);
}

// The home-folder escape: a link inside the downloads folder pointing at home, reached through a
// folder that does not exist and "..".
TEST(FsServiceEscape, ALinkToHomeBehindAMissingFolderIsNotFollowed) {
  TempDir home;
  write_text(home / "secret.txt", "secret");
  write_text(home / ".bashrc", "original");
  std::filesystem::create_directories(home / "Downloads");
  // Without the link the paths below would simply name missing files inside Downloads, so a failed
  // set-up has to stop the test here.
  ASSERT_EQ(symlink(home.path().c_str(), (home / "Downloads/homelink").c_str()), 0);
  pinwhirl::PathScope scope;
  scope.allow_tree(home / "Downloads");
  pinwhirl::BridgeDispatcher bridge;
  pinwhirl::register_fs_service(bridge, scope);
  auto call = [&](const std::string& op, const Json& args) {
    auto reply = std::make_shared<RecordingReply>();
    bridge.dispatch("pinwhirl-asset://app/canvas/index.html", {{"cmd", op}, {"args", args}}, reply);
    return reply;
  };
  // The first path is the harder one: a check that gave up resolving at the missing nope would see
  // only names below Downloads and never learn that homelink leads to home.
  for (const char* path : {"Downloads/nope/../homelink/secret.txt", "Downloads/homelink/secret.txt"}) {
    const auto read = call("fs.read_text_file", {{"path", home / path}});
    EXPECT_FALSE(read->resolved) << path << " gave " << read->value;
    EXPECT_NE(read->error.find("path not allowed"), std::string::npos) << read->error;
  }
  for (const char* path : {"Downloads/nope/../homelink/.bashrc", "Downloads/homelink/.bashrc"}) {
    const auto write = call("fs.write_text_file", {{"path", home / path}, {"text", "pwned"}});
    EXPECT_FALSE(write->resolved) << path;
    EXPECT_NE(write->error.find("path not allowed"), std::string::npos) << write->error;
  }
  EXPECT_EQ(read_text(home / ".bashrc"), "original");
}

// Every way out of the granted folder, tried with every operation. Nothing outside is read,
// created or changed.
TEST_F(FsServiceTest, NoOperationLeavesTheFolderThroughLinksOrDotDot) {
  // Every link below lies in the granted folder and leads to this one, which was never granted.
  const std::string out = tmp / "outside";
  // Needed by two links: up-two lives in sub, and chain-2 passes through sub/.. on its way.
  std::filesystem::create_directories(tmp / "data/sub");
  symlink("../outside", (tmp / "data/rel-escape").c_str());                 // relative folder link
  symlink("../../outside", (tmp / "data/sub/up-two").c_str());              // climbs above the folder
  symlink((out + "/secret.txt").c_str(), (tmp / "data/abs-file").c_str());  // absolute file link
  symlink("chain-2", (tmp / "data/chain-1").c_str());                       // link chain: in, in, out
  symlink("sub/../chain-3", (tmp / "data/chain-2").c_str());
  symlink(out.c_str(), (tmp / "data/chain-3").c_str());
  symlink((out + "/created.txt").c_str(), (tmp / "data/dangling-out").c_str());  // write would create
  symlink("../outside/created.txt", (tmp / "data/dangling-rel").c_str());
  symlink((tmp / "data/../outside").c_str(), (tmp / "data/abs-dotdot").c_str());  // absolute, with ".."
  // Read as plain text this collapses to ../outside, but nope does not exist, so the system cannot
  // walk through it. It stays out of the list below because its error text may differ; only the
  // refusal is checked.
  symlink("nope/../../outside", (tmp / "data/gap-dotdot").c_str());               // ".." past a gap
  const std::vector<std::string> escapes{
      tmp / "data/../outside/secret.txt",
      tmp / "data/nope/../escape/secret.txt",
      tmp / "data/escape/secret.txt",
      tmp / "data/rel-escape/secret.txt",
      tmp / "data/sub/up-two/secret.txt",
      tmp / "data/abs-file",
      tmp / "data/chain-1/secret.txt",
      tmp / "data/dangling-out",
      tmp / "data/dangling-rel",
      tmp / "data/abs-dotdot/secret.txt",
      tmp / "data/escape/new-folder/file.txt",
      tmp / "data/rel-escape",
  };
  // Both forms of mkdir are tried because creating parents and creating a single folder can take
  // different routes to the disk. With 12 paths and 9 entries here the loop makes 108 calls.
  const std::vector<std::pair<std::string, Json>> ops{{"fs.read_text_file", Json::object()},
                                                      {"fs.read_text_file_lines", Json::object()},
                                                      {"fs.read_file", Json::object()},
                                                      {"fs.exists", Json::object()},
                                                      {"fs.read_dir", Json::object()},
                                                      {"fs.write_text_file", {{"text", "pwned"}}},
                                                      {"fs.write_file", {{"base64", "cHduZWQ="}}},
                                                      {"fs.mkdir", {{"recursive", true}}},
                                                      {"fs.mkdir", {{"recursive", false}}}};
  for (const auto& path : escapes) {
    for (const auto& [op, extra] : ops) {
      Json args = extra;
      args["path"] = path;
      const auto reply = call(op, args);
      EXPECT_FALSE(reply->resolved) << op << " " << path << " gave " << reply->value;
      EXPECT_NE(reply->error.find("path not allowed"), std::string::npos)
          << op << " " << path << ": " << reply->error;
    }
  }
  // ".." that a link target places after a missing folder cannot be resolved: not there, never outside.
  EXPECT_FALSE(
      call("fs.write_text_file", {{"path", tmp / "data/gap-dotdot/secret.txt"}, {"text", "x"}})->resolved);
  // The error texts alone do not prove that nothing happened, so the disk is checked too: the
  // secret is unchanged, and neither created.txt nor new-folder has appeared beside it.
  EXPECT_EQ(read_text(tmp / "outside/secret.txt"), "secret");
  std::vector<std::string> outside_now;
  for (const auto& e : std::filesystem::directory_iterator(out)) outside_now.push_back(e.path().filename());
  EXPECT_EQ(outside_now, std::vector<std::string>{"secret.txt"});
}

// The counterpart of the escape tests: resolving links must not turn into refusing them, so
// relative, absolute and dangling links work as long as the final target stays in data.
TEST_F(FsServiceTest, LinksThatStayInsideAreFollowed) {
  std::filesystem::create_directories(tmp / "data/sub");
  symlink("../notes.txt", (tmp / "data/sub/notes-link").c_str());
  symlink((tmp / "data/sub").c_str(), (tmp / "data/abs-sub").c_str());
  // The target does not exist yet, so the write further down has to create sub/new.txt and not
  // replace the link with a file.
  symlink("sub/new.txt", (tmp / "data/dangling-in").c_str());
  EXPECT_EQ(call("fs.read_text_file", {{"path", tmp / "data/sub/notes-link"}})->value, "one\r\ntwo\nthree");
  EXPECT_TRUE(
      call("fs.write_text_file", {{"path", tmp / "data/abs-sub/via-abs.txt"}, {"text", "a"}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/sub/via-abs.txt"), "a");
  // Writing through a link replaces the file it names and leaves the link in place.
  EXPECT_TRUE(call("fs.write_text_file", {{"path", tmp / "data/sub/notes-link"}, {"text", "new"}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/notes.txt"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "data/sub/notes-link"));
  EXPECT_TRUE(call("fs.write_text_file", {{"path", tmp / "data/dangling-in"}, {"text", "b"}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/sub/new.txt"), "b");
  // The missing x and y are created below the folder the link leads to, so they appear in
  // data/sub.
  EXPECT_TRUE(call("fs.mkdir", {{"path", tmp / "data/abs-sub/x/y"}, {"recursive", true}})->resolved);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "data/sub/x/y"));
}

TEST_F(FsServiceTest, PathsThroughAFileOrALoopFailWithoutEscaping) {
  // Each link names the other, so following them never ends; the resolver has to stop and report
  // it.
  symlink("loop-b", (tmp / "data/loop-a").c_str());
  symlink("loop-a", (tmp / "data/loop-b").c_str());
  // All these paths are inside the scope, so the error must give the real cause instead of "path
  // not allowed". The two cases under data/missing show that neither a write nor a mkdir without
  // recursive creates absent parents.
  struct Case {
    std::string op;
    std::string path;
    const char* error_part;
  } cases[] = {
      {"fs.read_text_file", tmp / "data/notes.txt/x", "Not a directory"},
      {"fs.write_text_file", tmp / "data/notes.txt/x", "Not a directory"},
      {"fs.mkdir", tmp / "data/notes.txt/x", "Not a directory"},
      {"fs.read_text_file", tmp / "data/loop-a", "Too many levels of symbolic links"},
      {"fs.write_text_file", tmp / "data/loop-a/x", "Too many levels of symbolic links"},
      {"fs.write_text_file", tmp / "data/missing/x.txt", "No such file or directory"},
      {"fs.mkdir", tmp / "data/missing/x", "No such file or directory"},
      {"fs.write_text_file", tmp / "data", "is a folder"},
  };
  for (const auto& c : cases) {
    // One argument set serves the three operations; the read and mkdir have no use for the text.
    Json args = {{"path", c.path}, {"text", "t"}};
    const auto reply = call(c.op, args);
    EXPECT_FALSE(reply->resolved) << c.op << " " << c.path;
    EXPECT_NE(reply->error.find(c.error_part), std::string::npos)
        << c.op << " " << c.path << ": " << reply->error;
  }
  // Asking whether something exists turns the same two failures into a plain false.
  EXPECT_EQ(call("fs.exists", {{"path", tmp / "data/notes.txt/x"}})->value, false);
  EXPECT_EQ(call("fs.exists", {{"path", tmp / "data/loop-a"}})->value, false);
  // A failed write or mkdir leaves no half-made parent behind.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data/missing"));
}

// Written files are plain data: whatever the replaced file had, no executable or set-id bit.
TEST_F(FsServiceTest, WrittenFilesNeverCarryExecutableOrSetIdBits) {
  // The mask belongs to the whole process and shapes the mode of new files, so it is fixed for
  // predictable results and put back at the end.
  const mode_t old_mask = umask(022);
  // The expected values follow old mode & 0666 & ~022, with 0666 as the start for a new file. So
  // 02775 gives 0664 and then 0644, losing the group's write bit as well, while 0600 stays 0600
  // and a private file is not opened to others.
  struct Case {
    int old_mode;  // -1: no file yet
    mode_t expected;
  } cases[] = {{-1, 0644},   {04755, 0644}, {02775, 0644}, {0755, 0644},
               {0777, 0644}, {01666, 0644}, {0600, 0600}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = tmp / ("data/file-" + std::to_string(i++));
    if (c.old_mode >= 0) {
      write_text(path, "#!/bin/sh\n");
      // chmod is not subject to the mask, so the file gets exactly the old mode of the case,
      // special bits included.
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    // The second operation writes over what the first one left, so the expected mode must also
    // hold when a file is written again.
    for (const char* op : {"fs.write_text_file", "fs.write_file"}) {
      // Both content arguments are sent and each operation takes its own; either way the file must
      // end up holding "data".
      ASSERT_TRUE(call(op, {{"path", path}, {"text", "data"}, {"base64", "ZGF0YQ=="}})->resolved) << op;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      // The mask 07777 drops the file type but keeps the set-id and sticky bits, which 0777 would
      // hide.
      EXPECT_EQ(st.st_mode & 07777, c.expected) << op << " over " << std::oct << c.old_mode;
      EXPECT_EQ(read_text(path), "data");
    }
  }
  // Under a stricter mask a new file must follow it: 0666 & ~077 is 0600, so 0644 cannot be a
  // fixed mode.
  umask(077);
  EXPECT_TRUE(call("fs.write_text_file", {{"path", tmp / "data/private"}, {"text", "p"}})->resolved);
  struct stat st;
  stat((tmp / "data/private").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  umask(old_mask);
}
