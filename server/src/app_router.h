#pragma once
#include <cstdint>
#include <string>

#include "app_context.h"
#include "http/http_server.h"
#include "http/http_types.h"

namespace pinwhirl::server {

class RealtimeService;

// Sends each request to its service by path prefix and applies the cross-origin rules.
class AppRouter {
 public:
  // `realtime`: the channel service whose HTTP broadcast endpoint is routed here, if any.
  explicit AppRouter(AppContext& ctx, RealtimeService* realtime = nullptr);
  Response handle(const Request& req);
  // Uploads may be as large as an archive; everything else is held to the JSON body limit.
  std::uint64_t body_limit(const std::string& method, const std::string& target) const;
  // Decides from the header alone how much body a request may send, where it goes, whether
  // it is answered at once (no session, over a limit) and whether it runs on the slow pool.
  RequestPlan plan(const Request& head);

 private:
  Response route(const Request& req);
  AppContext& ctx_;
  RealtimeService* realtime_;
};

}  // namespace pinwhirl::server
