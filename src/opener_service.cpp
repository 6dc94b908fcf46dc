/*
 * Hands URLs and paths from the page to the desktop's default handler through GIO. A URL must pass
 * is_openable_url; a path must pass a PathScope, and the resolved path from that check is
 * launched, not the text the page sent. Refusals and launch failures leave as a BridgeError, so a
 * reply is resolved only after the launch call has succeeded.
 */
#include "opener_service.h"

#include <gio/gio.h>

#include "path_scope.h"
#include "url_scope.h"

namespace pinwhirl {

namespace {

void launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = std::string("cannot open ") + uri + ": " + (error ? error->message : "no handler");
    g_clear_error(&error);
    throw BridgeError(message);
  }
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace

void register_opener_service(BridgeDispatcher& bridge, const KnownDirs& dirs) {
  bridge.add("opener.open_url", [](const Json& a, const ReplyPtr& r) {
    const std::string url = require_string(a, "url");
    if (!is_openable_url(url)) throw BridgeError("URL not allowed: " + url);
    launch_uri(url);
    r->resolve(nullptr);
  });

  // dirs is captured by value, so the handlers do not depend on the caller's object. Building the
  // scope on each call resolves links in the folder's own path afresh.
  auto updates_only = [dirs](const Json& a) {
    PathScope scope;
    scope.allow_tree(dirs.updates);
    const std::string path = require_string(a, "path");
    auto resolved = scope.check(path);
    if (!resolved) throw BridgeError("path not allowed: " + path);
    return *resolved;
  };
  bridge.add("opener.open_path", [updates_only](const Json& a, const ReplyPtr& r) {
    launch_uri(file_uri(updates_only(a)));
    r->resolve(nullptr);
  });
  bridge.add("opener.reveal_item", [updates_only](const Json& a, const ReplyPtr& r) {
    const std::string path = updates_only(a);
    gchar* dir = g_path_get_dirname(path.c_str());
    const std::string folder = dir;
    g_free(dir);
    launch_uri(file_uri(folder));
    r->resolve(nullptr);
  });
}

}  // namespace pinwhirl
