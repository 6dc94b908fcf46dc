#pragma once
#include <string>

namespace pinwhirl::server {

// Served only when the web root lacks its own copy.
extern const char* const kRelayPageHtml;
extern const char* const kRelayPageScript;

}  // namespace pinwhirl::server
