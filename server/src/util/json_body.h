#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pinwhirl::server {

struct JsonLimits {
  std::size_t max_depth = 128;
  std::size_t max_bytes = 50u << 20;
};

// Parses an untrusted request body. Returns false with a short reason for anything that is
// not one well-formed JSON text within the limits; never throws.
bool parse_json_body(std::string_view text, const JsonLimits& limits, nlohmann::json& out,
                     std::string& error);

// Deepest nesting of arrays/objects, ignoring brackets inside strings. Stops counting early
// once `stop_at` is exceeded so hostile input costs one linear scan at most.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_at);

}  // namespace pinwhirl::server

namespace pinwhirl::server {
// The string at `key`, or "" when absent or not a string (never throws on hostile input).
std::string string_field(const nlohmann::json& object, const char* key);
}  // namespace pinwhirl::server
