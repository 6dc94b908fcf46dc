#pragma once
#include <string>

#include "app_context.h"
#include "http/http_types.h"
#include "rest/table_schema.h"

namespace pinwhirl::server {

// GET/HEAD (read), POST (insert or upsert), PATCH (update), DELETE on one REST table, with
// the row-level rules of TablePolicy applied to every statement.
Response handle_table(AppContext& ctx, const Request& req, const TableDef& table, const Caller& caller);

}  // namespace pinwhirl::server
