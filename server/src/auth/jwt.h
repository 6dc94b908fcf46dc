#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace pinwhirl::server {

// HS256 only. Tokens naming any other algorithm ("none", RS256, HS512...) are refused, so a
// forged header cannot switch the check off or onto another key.
std::string jwt_sign(const nlohmann::json& claims, const std::string& secret);

enum class JwtStatus { ok, malformed, bad_algorithm, bad_signature, expired, missing_expiry };

struct JwtResult {
  JwtStatus status = JwtStatus::malformed;
  nlohmann::json claims;
  bool ok() const { return status == JwtStatus::ok; }
};

// `now_seconds` is the caller's clock; `require_expiry` refuses tokens without "exp".
JwtResult jwt_verify(const std::string& token, const std::string& secret, std::int64_t now_seconds,
                     bool require_expiry = true);

const char* jwt_status_text(JwtStatus s);

}  // namespace pinwhirl::server
