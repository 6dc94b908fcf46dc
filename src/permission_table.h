#pragma once
#include <string_view>

namespace pinwhirl {

// The host operations the main window's pages may call. A bridge call naming anything else
// is refused before it reaches a service.
bool is_permitted_operation(std::string_view operation);

}  // namespace pinwhirl
