#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "settings.h"
#include "store/database.h"
#include "util/json_body.h"
#include "util/rate_limiter.h"

namespace pinwhirl::server {

// What every handler shares: settings, the store, the keys and the limiters.
struct AppContext {
  Settings settings;
  std::unique_ptr<Database> db;
  std::string anon_key;  // public: a signed token with role "anon"
  JsonLimits json_limits;
  RateLimiter failed_sign_ins;
  RateLimiter chat_messages;
  RateLimiter sign_ups_by_address;
  RateLimiter sign_ups_by_account;
  RateLimiter failed_sign_ins_by_account;

  explicit AppContext(Settings s);
  std::string files_dir() const;    // <data_dir>/files
  std::string uploads_dir() const;  // <data_dir>/uploads: request bodies being received
};

// Who is asking, from the bearer token (or the apikey header when there is none). A user token
// counts only while its session exists: signing out or a stolen refresh token ends it at once.
struct Caller {
  enum class Kind { none, invalid, anon, user };
  Kind kind = Kind::none;
  std::string user_id;
  std::string session_id;
  std::string email;
  std::string error;           // for Kind::invalid
  bool session_ended = false;  // Kind::invalid because the token's session was signed out
  bool signed_in() const { return kind == Kind::user; }
};

struct Request;
Caller identify_caller(const AppContext& ctx, const Request& req);
std::string bearer_token(const Request& req);
// The key rate limits count a client by: its IPv4 address, or the /64 prefix of an IPv6 one.
std::string client_key(const std::string& remote_address);

}  // namespace pinwhirl::server
