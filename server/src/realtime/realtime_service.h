#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "http/http_types.h"

namespace pinwhirl::server {

struct AppContext;

// The real-time channel service behind /realtime/v1: project rooms with broadcast and
// presence over WebSocket (realtime_socket.h hands it the upgraded connections), and the
// HTTP broadcast endpoint the client library falls back to while a channel is not joined.
//
// A room is one topic, "realtime:project:<id>". Joining it needs a valid access token and
// access to the project. Broadcasts carry the sender's user id as `payload.sender`, set here
// whatever the client wrote; item events ("item-…") from a viewer are dropped. Each room
// message is serialised once per framing in use and the same bytes are queued on every
// subscriber; a subscriber whose queue grows past the limit is disconnected.
class RealtimeService {
 public:
  static constexpr const char* kSocketPath = "/realtime/v1/websocket";
  static constexpr const char* kBroadcastPath = "/realtime/v1/api/broadcast";

  explicit RealtimeService(AppContext& ctx);
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  // POST /realtime/v1/api/broadcast {messages: [{topic, event, payload}]}.
  Response handle_http(const Request& req);

  struct Stats {
    std::uint64_t rooms = 0;
    std::uint64_t sockets = 0;
  };
  Stats stats() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pinwhirl::server
