#pragma once
#include <string>

#include "app_context.h"
#include "http/http_server.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// /functions/v1/<name>: the eight edge functions.
Response handle_function(AppContext& ctx, const Request& req, const std::string& name);

// Decided from the header: callers without a valid session are answered 401 before any body
// is read, uploads stream into a temporary file within their size (and the uploader's
// storage quota), every other function gets a small JSON body.
RequestPlan plan_function(AppContext& ctx, const Request& head, const std::string& name);

}  // namespace pinwhirl::server
