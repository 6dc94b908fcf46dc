#pragma once
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "access/project_access.h"
#include "app_context.h"
#include "realtime/realtime_service.h"
#include "realtime/rooms.h"

namespace pinwhirl::server {

// What a token grants on one project.
struct RealtimeGrant {
  std::string error;  // empty: granted
  std::string user_id;
  AccessLevel level = AccessLevel::none;
  std::int64_t expires_at = 0;  // unix seconds
};

struct RealtimeService::Impl {
  explicit Impl(AppContext& c) : ctx(c) {}

  AppContext& ctx;
  realtime::Hub hub;
  std::atomic<std::uint64_t> sockets{0};
  std::atomic<std::uint64_t> next_subscription{0};

  // Checks the access token and the user's standing on the project of `topic`
  // ("realtime:project:<id>").
  RealtimeGrant grant(const std::string& token, const std::string& topic);

  // Stamps the sender and applies the viewer rule. Returns false when the message must be
  // dropped; otherwise `out` is the serialised user payload.
  static bool prepare_broadcast(const std::string& event, nlohmann::json& user_payload,
                                const RealtimeGrant& who, std::string& out);
};

// "realtime:project:<id>" → "<id>", or "" for any other topic.
std::string realtime_project_of(const std::string& topic);

}  // namespace pinwhirl::server
