/*
 * Signs JSON claims into a three-part token and checks such tokens again. Verification goes from
 * shape to algorithm to signature to expiry, and the first failure decides the status. Claims
 * reach the caller only when every step has passed.
 */
#include "auth/jwt.h"

#include "util/crypto.h"
#include "util/json_body.h"

namespace pinwhirl::server {

using nlohmann::json;

// No expiry is added here: claims without a numeric "exp" are refused by jwt_verify under its
// default arguments.
std::string jwt_sign(const json& claims, const std::string& secret) {
  const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string payload = base64url_encode(claims.dump());
  const std::string signing_input = header + "." + payload;
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

JwtResult jwt_verify(const std::string& token, const std::string& secret, std::int64_t now_seconds,
                     bool require_expiry) {
  // The status starts as malformed, so the plain early returns below report that.
  JwtResult r;
  if (token.size() > 16384) return r;
  const auto d1 = token.find('.');
  const auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" both stop here.
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) return r;
  std::string header_text, payload_text, signature;
  if (!base64url_decode(std::string_view(token).substr(0, d1), header_text) ||
      !base64url_decode(std::string_view(token).substr(d1 + 1, d2 - d1 - 1), payload_text) ||
      !base64url_decode(std::string_view(token).substr(d2 + 1), signature))
    return r;
  json header, claims;
  std::string err;
  JsonLimits limits{16, 16384};
  if (!parse_json_body(header_text, limits, header, err) || !header.is_object()) return r;
  if (!parse_json_body(payload_text, limits, claims, err) || !claims.is_object()) return r;
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    r.status = JwtStatus::bad_algorithm;
    return r;
  }
  // The hash covers the encoded text as received, first dot included, since dumping the parsed
  // JSON again could give different bytes.
  const std::string expected = hmac_sha256(secret, token.substr(0, d2));
  if (!constant_time_equal(expected, signature)) {
    r.status = JwtStatus::bad_signature;
    return r;
  }
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) {
    // With require_expiry off, only an absent "exp" is let through; one that is present but not a
    // number is still refused.
    if (require_expiry || exp != claims.end()) {
      r.status = JwtStatus::missing_expiry;
      return r;
    }
  } else if (exp->get<double>() <= static_cast<double>(now_seconds)) {
    r.status = JwtStatus::expired;
    return r;
  }
  r.status = JwtStatus::ok;
  r.claims = std::move(claims);
  return r;
}

const char* jwt_status_text(JwtStatus s) {
  switch (s) {
    case JwtStatus::ok:
      return "ok";
    case JwtStatus::malformed:
      return "invalid JWT: unable to parse or verify signature, token is malformed";
    case JwtStatus::bad_algorithm:
      return "invalid JWT: unable to parse or verify signature, signing method is not allowed";
    case JwtStatus::bad_signature:
      return "invalid JWT: unable to parse or verify signature, signature is invalid";
    case JwtStatus::expired:
      return "invalid JWT: unable to parse or verify signature, token has expired";
    case JwtStatus::missing_expiry:
      return "invalid JWT: unable to parse or verify signature, token has no valid expiry";
  }
  // Reached only by a value outside the enumerators.
  return "invalid JWT";
}

}  // namespace pinwhirl::server
