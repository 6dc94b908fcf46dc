#pragma once
#include <string>

#include "app_context.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// /rest/v1/<table> and /rest/v1/rpc/<procedure>.
Response handle_rest(AppContext& ctx, const Request& req, const std::string& sub_path);

}  // namespace pinwhirl::server
