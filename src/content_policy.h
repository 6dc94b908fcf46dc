#pragma once
#include <string>

#include "host_settings.h"

namespace pinwhirl {

// The content-security policy sent with every document the host serves.
std::string build_content_security_policy(const HostSettings& settings);

}  // namespace pinwhirl
