#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pinwhirl::server {

// Percent-decoding; with `plus_is_space` ("+" → " ") as in form and query encoding.
// Returns false on a malformed escape.
bool percent_decode(std::string_view in, std::string& out, bool plus_is_space);
std::string percent_encode(std::string_view in);

// "a=1&b=2" → pairs in order, decoded. A malformed escape fails the whole string.
bool parse_query_pairs(std::string_view query, std::vector<std::pair<std::string, std::string>>& out);

}  // namespace pinwhirl::server
