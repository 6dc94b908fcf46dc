#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pinwhirl::server {

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string body;
};

// Parses a multipart/form-data body given the request's Content-Type header. Never throws;
// returns false with a reason on anything malformed (missing boundary, unterminated parts,
// oversized part headers, more than `max_parts` parts).
bool parse_multipart(std::string_view content_type, std::string_view body, std::vector<MultipartPart>& parts,
                     std::string& error, std::size_t max_parts = 32);

// Media type without parameters, lower-cased: "multipart/form-data; boundary=x" → "multipart/form-data".
std::string media_type(std::string_view content_type);

}  // namespace pinwhirl::server
