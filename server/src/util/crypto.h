#pragma once
#include <string>
#include <string_view>

namespace pinwhirl::server {

// Must run once before any other call here (libsodium keeps global state).
void init_crypto();

std::string random_bytes(std::size_t n);
// A URL-safe random token carrying `bytes` bytes of entropy.
std::string random_token(std::size_t bytes = 32);

std::string base64url_encode(std::string_view data);
// Empty optional-like result is signalled by `ok`; padding and standard alphabet are refused.
bool base64url_decode(std::string_view text, std::string& out);

std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view message);
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace pinwhirl::server
