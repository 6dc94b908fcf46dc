#pragma once
#include "app_context.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// Everything under /auth/v1: sign-up, tokens, the user, logout, and the development
// identity provider that stands in for Google.
Response handle_auth(AppContext& ctx, const Request& req, const std::string& sub_path);

// The error shape the client library reads (msg / code / error_code).
Response auth_error(int status, const std::string& code, const std::string& message);

}  // namespace pinwhirl::server
