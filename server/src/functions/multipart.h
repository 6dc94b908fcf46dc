#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pinwhirl::server {

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string body;          // for a file source: only parts of at most `inline_limit` bytes
  std::uint64_t offset = 0;  // where the part's bytes start in the source, and how many
  std::uint64_t size = 0;
};

// Parses a multipart/form-data body given the request's Content-Type header. Never throws;
// returns false with a reason on anything malformed (missing boundary, unterminated parts,
// oversized part headers, more than `max_parts` parts).
bool parse_multipart(std::string_view content_type, std::string_view body, std::vector<MultipartPart>& parts,
                     std::string& error, std::size_t max_parts = 32);

// The same for a body stored in a file (a streamed upload), read in pieces so that a large
// part never has to fit in memory: parts larger than `inline_limit` keep only their place.
bool parse_multipart_file(std::string_view content_type, const std::string& path,
                          std::vector<MultipartPart>& parts, std::string& error, std::size_t max_parts = 32,
                          std::size_t inline_limit = 64 * 1024);

// Media type without parameters, lower-cased: "multipart/form-data; boundary=x" → "multipart/form-data".
std::string media_type(std::string_view content_type);

}  // namespace pinwhirl::server
