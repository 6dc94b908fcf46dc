/*
 * Sends calls to BridgeDispatcher with chosen page addresses and messages, and reads the outcome
 * from a RecordingReply. A call has to come from one of the app's own pages, be well formed and
 * name a permitted operation before its handler runs. Refusals and handler errors alike are
 * expected as error text in the reply, not as exceptions reaching the caller. The permission table
 * is also tested directly, without a dispatcher.
 */
#include "bridge_dispatch.h"

#include <gtest/gtest.h>

#include "permission_table.h"
#include "recording_reply.h"

using pinwhirl::BridgeDispatcher;
using pinwhirl::Json;

namespace {
const char* kPage = "pinwhirl-asset://app/canvas/index.html";

// The handler sends its arguments back under "echo", so a resolved reply proves both that the
// handler ran and what it was given.
BridgeDispatcher dispatcher_with(const std::string& op) {
  BridgeDispatcher d;
  d.add(op, [](const Json& args, const pinwhirl::ReplyPtr& r) { r->resolve({{"echo", args}}); });
  return d;
}
}  // namespace

TEST(BridgeDispatch, PermittedCallReachesItsHandler) {
  auto d = dispatcher_with("path.basename");
  auto reply = std::make_shared<RecordingReply>();
  d.dispatch(kPage, {{"cmd", "path.basename"}, {"args", {{"path", "/a/b"}}}}, reply);
  ASSERT_TRUE(reply->resolved) << reply->error;
  EXPECT_EQ(reply->value["echo"]["path"], "/a/b");
}

TEST(BridgeDispatch, RefusesForeignPagesMalformedCallsAndUnlistedOperations) {
  // A handler registered under a name outside the permission table must still be unreachable.
  BridgeDispatcher d = dispatcher_with("path.basename");
  d.add("shell.execute", [](const Json&, const pinwhirl::ReplyPtr& r) { r->resolve("ran"); });
  // error_part is matched as a substring and shows which check refused the call. The foreign-page
  // rows name an operation that is permitted and registered, so the page address is the only
  // reason left to refuse them. The malformed rows cover a message that is not an object, a cmd
  // that is not a string, and no cmd at all.
  struct Case {
    const char* page;
    Json message;
    const char* error_part;
  } cases[] = {
      {"https://evil.example/", {{"cmd", "path.basename"}}, "own pages"},
      {"file:///tmp/x.html", {{"cmd", "path.basename"}}, "own pages"},
      {"", {{"cmd", "path.basename"}}, "own pages"},
      {kPage, Json("path.basename"), "malformed"},
      {kPage, {{"cmd", 7}}, "malformed"},
      {kPage, Json::object(), "malformed"},
      {kPage, {{"cmd", "shell.execute"}}, "not allowed: shell.execute"},
      {kPage, {{"cmd", "fs.remove"}}, "not allowed"},
      {kPage, {{"cmd", "window_destroy"}}, "not allowed"},
  };
  for (const auto& c : cases) {
    // A new reply for each row keeps an earlier outcome from hiding a call that was never
    // answered.
    auto reply = std::make_shared<RecordingReply>();
    d.dispatch(c.page, c.message, reply);
    EXPECT_FALSE(reply->resolved) << c.message.dump();
    EXPECT_NE(reply->error.find(c.error_part), std::string::npos) << reply->error;
  }
}

// path is the number 3, so require_string throws inside the handler before resolve is reached;
// dispatch has to catch that and pass the text on unchanged.
TEST(BridgeDispatch, HandlerErrorsBecomeRejections) {
  BridgeDispatcher d;
  d.add("fs.exists",
        [](const Json& a, const pinwhirl::ReplyPtr& r) { r->resolve(pinwhirl::require_string(a, "path")); });
  auto reply = std::make_shared<RecordingReply>();
  d.dispatch(kPage, {{"cmd", "fs.exists"}, {"args", {{"path", 3}}}}, reply);
  EXPECT_EQ(reply->error, "argument 'path' must be a string");
}

// The second list checks that matching is exact: "WINDOW_CLOSE" fails although "window_close" is
// listed, and the empty name matches nothing.
TEST(PermissionTable, ListsTheHostOperations) {
  for (const char* op : {"window_minimize", "window_toggle_maximize", "window_close", "window.is_maximized",
                         "dialog.save", "fs.write_file", "http.fetch", "opener.open_url",
                         "deep_link.get_current", "path.resolve_directory", "window_state.save"})
    EXPECT_TRUE(pinwhirl::is_permitted_operation(op)) << op;
  for (const char* op :
       {"", "window_destroy", "fs.remove", "fs.rename", "shell.open", "process.exit", "WINDOW_CLOSE"})
    EXPECT_FALSE(pinwhirl::is_permitted_operation(op)) << op;
}
