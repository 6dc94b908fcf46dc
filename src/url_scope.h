#pragma once
#include <string>
#include <string_view>

namespace pinwhirl {

// The opener may hand these to the system: mailto, tel, http and https (web addresses
// need a host).
bool is_openable_url(std::string_view url);

// True when url has exactly the scheme, host and port of origin (any path below it).
bool is_url_under_origin(std::string_view url, std::string_view origin);

}  // namespace pinwhirl
