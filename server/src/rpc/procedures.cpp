/*
 * Runs a named procedure for a signed-in caller and turns the outcome into an HTTP response. A
 * name is looked up in the tables of the three procedure files, then the caller is checked, and
 * only then are arguments read and passed to the body found. Bodies answer through the small
 * response helpers, which fix the status and error code for each kind of refusal.
 */
#include "rpc/procedures.h"

#include "http/url_codec.h"
#include "rest/rest_errors.h"
#include "util/json_body.h"

namespace pinwhirl::server {

using nlohmann::json;

std::optional<std::string> ProcedureCall::text(const char* key) const {
  // The contains test must come first, since reading a missing key from a const JSON object is
  // undefined.
  if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

Response procedure_result(const json& value) { return json_response(200, value); }
Response procedure_void() { return empty_response(204); }
Response procedure_denied(const std::string& what) {
  return pgrst_error(403, "42501", "permission denied " + what);
}
Response procedure_invalid(const std::string& message) { return pgrst_error(400, "22023", message); }
Response procedure_raise(int status, const std::string& message) {
  return pgrst_error(status, "P0001", message);
}

Response call_procedure(AppContext& ctx, const Request& req, const std::string& name, const Caller& caller) {
  ProcedureBody body = find_project_procedure(name);
  if (!body) body = find_profile_procedure(name);
  if (!body) body = find_chat_font_procedure(name);
  if (!body) {
    const std::string shown = name.substr(0, 80);
    return pgrst_error(
        404, "PGRST202", "Could not find the function public." + shown + " in the schema cache",
        "Searched for the function public." + shown + " in the schema cache, but no matches were found.");
  }
  if (caller.kind == Caller::Kind::invalid) return pgrst_error(401, "PGRST301", caller.error);
  if (!caller.signed_in()) return pgrst_error(401, "42501", "permission denied for function " + name);

  json args = json::object();
  if (req.method == "GET") {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!parse_query_pairs(req.query, pairs))
      return pgrst_error(400, "PGRST100", "failed to parse query string");
    // Query arguments arrive as strings, and a repeated key keeps its last value.
    for (auto& [k, v] : pairs) args[k] = v;
  } else if (!req.body.empty()) {
    std::string why;
    if (!parse_json_body(req.body, ctx.json_limits, args, why)) return pgrst_error(400, "PGRST102", why);
    if (!args.is_object()) return pgrst_error(400, "PGRST102", "Arguments must be a JSON object");
  }
  try {
    return body(ProcedureCall{ctx, caller, args, name});
  } catch (const DbError& e) {
    // Only 40001 becomes a retryable 503; other database errors pass on to whoever called
    // call_procedure.
    if (e.sqlstate == "40001") return pgrst_error(503, "40001", "the database is busy, try again");
    throw;
  }
}

}  // namespace pinwhirl::server
