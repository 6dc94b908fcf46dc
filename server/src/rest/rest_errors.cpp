/*
 * Builds the JSON error answers of the REST code, with the permission refusal resting on the
 * general builder.
 */
#include "rest/rest_errors.h"

namespace pinwhirl::server {

Response pgrst_error(int status, const std::string& code, const std::string& message,
                     const std::string& details, const std::string& hint) {
  // Empty details or hint become JSON null, not "".
  return json_response(status,
                       {{"code", code},
                        {"message", message},
                        {"details", details.empty() ? nlohmann::json(nullptr) : nlohmann::json(details)},
                        {"hint", hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(hint)}});
}

Response permission_denied(const std::string& table, bool signed_in) {
  // 401 when signing in could help, 403 when the caller is already known.
  return pgrst_error(signed_in ? 403 : 401, "42501", "permission denied for table " + table);
}

}  // namespace pinwhirl::server
