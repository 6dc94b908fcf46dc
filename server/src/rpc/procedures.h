#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_context.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// /rest/v1/rpc/<name>. Unknown names answer PGRST202 as the client expects.
Response call_procedure(AppContext& ctx, const Request& req, const std::string& name, const Caller& caller);

// What a procedure body sees: its caller, the store and its named arguments.
struct ProcedureCall {
  AppContext& ctx;
  const Caller& caller;
  const nlohmann::json& args;
  const std::string& name;

  Connection& db() const { return ctx.db->connection(); }
  bool has(const char* key) const { return args.contains(key) && !args[key].is_null(); }
  // The argument as text, or nullopt when absent, null or not a string.
  std::optional<std::string> text(const char* key) const;
};

using ProcedureBody = Response (*)(const ProcedureCall&);

// Answers shared by the procedure files.
Response procedure_result(const nlohmann::json& value);            // 200 with the JSON value
Response procedure_void();                                         // 204
Response procedure_denied(const std::string& what);                // 403 42501 "permission denied ..."
Response procedure_invalid(const std::string& message);            // 400 22023
Response procedure_raise(int status, const std::string& message);  // P0001, the text the client matches

// The procedure tables of each file.
ProcedureBody find_project_procedure(const std::string& name);
ProcedureBody find_profile_procedure(const std::string& name);
ProcedureBody find_chat_font_procedure(const std::string& name);

}  // namespace pinwhirl::server
