/*
 * Converts between raw text and percent-encoded text, and splits query strings into decoded pairs.
 * The pair parser cuts at "&" and "=" before it decodes each piece, so an encoded separator stays
 * part of its key or value. Decoding stops at the first bad escape and may leave partial output
 * behind.
 */
#include "http/url_codec.h"

namespace pinwhirl::server {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool percent_decode(std::string_view in, std::string& out, bool plus_is_space) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // Two digits must follow: in "%4" the index i + 2 equals the size and fails, while "%41"
      // goes on and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= in.size()) return false;
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string percent_encode(std::string_view in) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep c >> 4 between 0 and 15, so byte 0xE9 becomes "%E9".
  for (unsigned char c : in) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool parse_query_pairs(std::string_view query, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      std::string key, value;
      // Without "=", eq is npos and substr takes the whole part, so "a" gives the key "a" with an
      // empty value.
      if (!percent_decode(part.substr(0, eq), key, true)) return false;
      if (eq != std::string_view::npos && !percent_decode(part.substr(eq + 1), value, true)) return false;
      out.emplace_back(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return true;
}

}  // namespace pinwhirl::server
