#pragma once
#include <string>

#include "http/http_types.h"

namespace pinwhirl::server {

// The error body the client library reads: { code, message, details, hint }.
Response pgrst_error(int status, const std::string& code, const std::string& message,
                     const std::string& details = "", const std::string& hint = "");
Response permission_denied(const std::string& table, bool signed_in);

}  // namespace pinwhirl::server
