/*
 * Takes a call from the page through a chain of checks to its handler: page address, message
 * shape, permission, then registration. Handlers must be added before calls for them arrive. A
 * call stopped by a check is rejected with a text, and so is one whose handler throws a standard
 * exception.
 */
#include "bridge_dispatch.h"

#include "app_identity.h"
#include "permission_table.h"

namespace pinwhirl {

void BridgeDispatcher::add(const std::string& operation, BridgeHandler handler) {
  // Adding the same operation again replaces the earlier handler.
  handlers_[operation] = std::move(handler);
}

void BridgeDispatcher::dispatch(std::string_view page_uri, const Json& message, const ReplyPtr& reply) const {
  const std::string own_prefix = std::string(kAssetScheme) + "://";
  if (page_uri.substr(0, own_prefix.size()) != own_prefix) {
    reply->reject("host calls are accepted only from the application's own pages");
    return;
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->reject("malformed host call");
    return;
  }
  const std::string op = message["cmd"].get<std::string>();
  const auto it = handlers_.find(op);
  // Both are required: a registered handler missing from the permission table stays unreachable.
  if (!is_permitted_operation(op) || it == handlers_.end()) {
    reply->reject("host operation not allowed: " + op);
    return;
  }
  const Json args =
      message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
  try {
    // Only what is thrown before the handler returns is caught. A handler must not throw once it
    // has answered, or the reply would be used twice.
    it->second(args, reply);
  } catch (const std::exception& e) {
    reply->reject(e.what());
  }
}

std::string require_string(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_string())
    throw BridgeError(std::string("argument '") + key + "' must be a string");
  return args[key].get<std::string>();
}

std::string optional_string(const Json& args, const char* key, const std::string& fallback) {
  if (!args.contains(key) || args[key].is_null()) return fallback;
  if (!args[key].is_string()) throw BridgeError(std::string("argument '") + key + "' must be a string");
  return args[key].get<std::string>();
}

}  // namespace pinwhirl
