#pragma once
#include "app_context.h"
#include "http/http_server.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// Everything under /auth/v1: sign-up, tokens, the user, logout, and the development
// identity provider that stands in for Google.
Response handle_auth(AppContext& ctx, const Request& req, const std::string& sub_path);

// Size limit and throttling decided from the header: password work (sign-up, password
// sign-in) runs on the bounded worker pool, and a client over its attempt limit is answered
// 429 before its body is read.
RequestPlan plan_auth(AppContext& ctx, const Request& head, const std::string& sub_path);

// The error shape the client library reads (msg / code / error_code).
Response auth_error(int status, const std::string& code, const std::string& message);

}  // namespace pinwhirl::server
