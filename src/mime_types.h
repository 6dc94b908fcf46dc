#pragma once
#include <string_view>

namespace pinwhirl {

// Content-Type for a served interface file, chosen by its extension (case-insensitive).
// Unknown extensions are served as opaque bytes.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace pinwhirl
