#pragma once
#include <string>
#include <string_view>

namespace pinwhirl::server {

// Random version-4 UUID in lower case (project ids must keep the v1–5 form the client checks).
std::string new_uuid_v4();
// 8-4-4-4-12 hex with version digit 1–5 and variant 8, 9, a or b (either case).
bool is_uuid(std::string_view text);

}  // namespace pinwhirl::server
