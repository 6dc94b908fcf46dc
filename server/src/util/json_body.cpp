/*
 * Turns request text into JSON in three stages of rising cost: size check, nesting scan, then the
 * real parse. A failed stage sets the error text and ends the work, so over-deep input never
 * becomes a document tree. string_field then reads single values from the result without throwing.
 */
#include "util/json_body.h"

namespace pinwhirl::server {

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_at) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash shields just the next character, so an escaped quote does not end the string
      // and brackets after it stay ignored.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returns stop_at + 1 at this point, which is enough for the caller's "greater than" test.
      if (deepest > stop_at) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test keeps a stray closing bracket from wrapping the unsigned counter; the
      // parser rejects such text later.
      --depth;
    }
  }
  return deepest;
}

bool parse_json_body(std::string_view text, const JsonLimits& limits, nlohmann::json& out,
                     std::string& error) {
  if (text.size() > limits.max_bytes) {
    error = "request body too large";
    return false;
  }
  if (json_nesting_depth(text, limits.max_depth) > limits.max_depth) {
    error = "JSON nested too deeply";
    return false;
  }
  out = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) {
    error = "request body is not valid JSON";
    return false;
  }
  return true;
}

}  // namespace pinwhirl::server

namespace pinwhirl::server {
std::string string_field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace pinwhirl::server
