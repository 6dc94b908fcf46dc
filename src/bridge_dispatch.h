#pragma once
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pinwhirl {

using Json = nlohmann::json;

// The answer to one page call; exactly one of resolve/reject is called, possibly later.
class BridgeReply {
 public:
  virtual ~BridgeReply() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const std::string& message) = 0;
};
using ReplyPtr = std::shared_ptr<BridgeReply>;
using BridgeHandler = std::function<void(const Json& args, const ReplyPtr& reply)>;

// Thrown by handlers for a refused or failed call; its text reaches the page.
struct BridgeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Routes {cmd, args} messages from the page to the registered handlers, after checking that
// the page is one of the host's own and that the operation is in the permission table.
class BridgeDispatcher {
 public:
  void add(const std::string& operation, BridgeHandler handler);
  void dispatch(std::string_view page_uri, const Json& message, const ReplyPtr& reply) const;

 private:
  std::map<std::string, BridgeHandler, std::less<>> handlers_;
};

// Argument helpers that throw BridgeError with a clear message.
std::string require_string(const Json& args, const char* key);
std::string optional_string(const Json& args, const char* key, const std::string& fallback = "");

}  // namespace pinwhirl
