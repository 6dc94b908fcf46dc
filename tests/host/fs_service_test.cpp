#include "fs_service.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "recording_reply.h"
#include "temp_dir.h"

using pinwhirl::Json;

class FsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(tmp / "data/notes.txt", "one\r\ntwo\nthree");
    write_text(tmp / "outside/secret.txt", "secret");
    symlink((tmp / "outside").c_str(), (tmp / "data/escape").c_str());
    scope.allow_tree(tmp / "data");
    pinwhirl::register_fs_service(bridge, scope);
  }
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
  EXPECT_EQ(call("fs.read_text_file", {{"path", tmp / "data/notes.txt"}})->value, "one\r\ntwo\nthree");
  EXPECT_EQ(call("fs.read_text_file_lines", {{"path", tmp / "data/notes.txt"}})->value,
            Json::array({"one", "two", "three"}));
  EXPECT_TRUE(call("fs.write_text_file", {{"path", tmp / "data/out.json"}, {"text", "{}"}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/out.json"), "{}");

  const std::string bytes("PK\x03\x04\0\xff", 6);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  EXPECT_TRUE(call("fs.write_file", {{"path", tmp / "data/board.pinwhirl"}, {"base64", b64}})->resolved);
  EXPECT_EQ(read_text(tmp / "data/board.pinwhirl"), bytes);
  EXPECT_EQ(call("fs.read_file", {{"path", tmp / "data/board.pinwhirl"}})->value["base64"], b64);
  g_free(b64);

  EXPECT_TRUE(call("fs.mkdir", {{"path", tmp / "data/a/b"}, {"recursive", true}})->resolved);
  EXPECT_EQ(call("fs.exists", {{"path", tmp / "data/a/b"}})->value, true);
  EXPECT_EQ(call("fs.exists", {{"path", tmp / "data/nope"}})->value, false);
  const auto listing = call("fs.read_dir", {{"path", tmp / "data"}})->value;
  EXPECT_GE(listing.size(), 4u);
}

TEST_F(FsServiceTest, RefusesEveryPathOutsideTheScope) {
  const std::vector<std::string> outside{tmp / "outside/secret.txt", tmp / "data/../outside/secret.txt",
                                         tmp / "data/escape/secret.txt", "/etc/passwd", "relative/notes.txt"};
  for (const auto& path : outside) {
    for (const auto& [op, extra] :
         std::vector<std::pair<std::string, Json>>{{"fs.read_text_file", Json::object()},
                                                   {"fs.read_file", Json::object()},
                                                   {"fs.exists", Json::object()},
                                                   {"fs.read_dir", Json::object()},
                                                   {"fs.write_text_file", {{"text", "pwned"}}},
                                                   {"fs.mkdir", {{"recursive", true}}}}) {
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
  EXPECT_EQ(call("fs.read_text_file", {{"path", 42}})->error, "argument 'path' must be a string");
  EXPECT_NE(call("fs.write_file", {{"path", tmp / "data/x"}, {"base64", "<<not base64>>"}})
                ->error.find("not base64"),
            std::string::npos);
  write_text(tmp / "data/binary.bin", std::string("\xff\xfe\x00", 3));
  EXPECT_NE(call("fs.read_text_file", {{"path", tmp / "data/binary.bin"}})->error.find("not a UTF-8"),
            std::string::npos);
  EXPECT_NE(call("fs.read_text_file", {{"path", tmp / "data/missing.txt"}})->error.find("cannot read"),
            std::string::npos);
  EXPECT_NE(call("fs.read_file", {{"path", tmp / "data"}})->error.find("is a folder"), std::string::npos);
}
