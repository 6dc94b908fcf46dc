#pragma once
#include <string>

#include "app_context.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// /functions/v1/<name>: the eight edge functions.
Response handle_function(AppContext& ctx, const Request& req, const std::string& name);

}  // namespace pinwhirl::server
