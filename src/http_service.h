#pragma once
#include <string>

#include "bridge_dispatch.h"

namespace pinwhirl {

// http.fetch / http.cancel: requests only to URLs under the product web service's origin.
// Redirects are not followed (a redirect could leave the origin); the page sees the 3xx.
void register_http_service(BridgeDispatcher& bridge, const std::string& allowed_origin);

}  // namespace pinwhirl
