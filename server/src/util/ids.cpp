/*
 * Makes random UUIDs from 16 random bytes and checks the textual form of UUIDs received from
 * elsewhere.
 */
#include "util/ids.h"

#include <cctype>

#include "util/crypto.h"

namespace pinwhirl::server {

std::string new_uuid_v4() {
  std::string b = random_bytes(16);
  // The high four bits become the version and the top two bits of byte 8 the variant: 0xa7 turns
  // into 0x47 here, and 0xff into 0xbf below.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // Without the unsigned cast a byte above 0x7f could be negative and index before the hex
    // table.
    const auto c = static_cast<unsigned char>(b[i]);
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  // Index 14 is the version digit and index 19 the variant digit, each the first character after a
  // dash.
  if (s[14] < '1' || s[14] > '5') return false;
  const char v = static_cast<char>(std::tolower(static_cast<unsigned char>(s[19])));
  return v == '8' || v == '9' || v == 'a' || v == 'b';
}

}  // namespace pinwhirl::server
