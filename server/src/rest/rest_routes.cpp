/*
 * Splits REST calls between procedures and tables once the caller is identified.
 */
#include "rest/rest_routes.h"

#include "rest/rest_errors.h"
#include "rest/table_handler.h"
#include "rpc/procedures.h"

namespace pinwhirl::server {

Response handle_rest(AppContext& ctx, const Request& req, const std::string& sub_path) {
  const Caller caller = identify_caller(ctx, req);
  // A path shorter than four characters just compares unequal here and goes on to the table
  // lookup.
  if (sub_path.compare(0, 4, "rpc/") == 0) {
    if (req.method != "POST" && req.method != "GET")
      return pgrst_error(405, "PGRST101", "Only GET and POST are allowed for functions");
    // "rpc/abc" passes on "abc".
    return call_procedure(ctx, req, sub_path.substr(4), caller);
  }
  const TableDef* table = find_table(sub_path);
  if (!table)
    return pgrst_error(
        404, "PGRST205",
        "Could not find the table 'public." + sub_path.substr(0, 80) + "' in the schema cache");
  // The caller may still be invalid; handle_table turns that away.
  return handle_table(ctx, req, *table, caller);
}

}  // namespace pinwhirl::server
