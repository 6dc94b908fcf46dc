#include "functions/edge_functions.h"
namespace pinwhirl::server {
Response handle_function(AppContext&, const Request&, const std::string&) { return empty_response(501); }
}  // namespace pinwhirl::server
