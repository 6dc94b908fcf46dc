#pragma once
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "access/project_access.h"
#include "app_context.h"
#include "rest/table_schema.h"

namespace pinwhirl::server {

// Row-level access for the REST tables, per signed-in caller:
//   profiles         read own row and the rows of people sharing a project (public fields only);
//                    update a few own fields; no insert (made at sign-up) or delete
//   projects         read what project_access allows; insert own rows; update own rows, or only
//                    the cover fields as an editor; delete own rows
//   project_members  read own memberships and the members of projects one takes part in;
//                    the owner changes roles and removes members; a member may leave; no
//                    insert (only through the invite function)
//   project_items    read with read access; write with edit access
struct TablePolicy {
  // Rows the caller may see.
  static SqlCondition read(const TableDef& t, const Caller& caller);
  // Rows the caller may change with these columns (update) or remove (delete, empty set).
  static SqlCondition write(const TableDef& t, const Caller& caller, const std::set<std::string>& columns,
                            bool is_delete);
  // Columns a client may set.
  static const std::set<std::string>& insertable(const TableDef& t);
  static const std::set<std::string>& updatable(const TableDef& t);
  // Completes a new row (ids, owner, times) and checks that the caller may create it.
  // Returns "" or the reason for refusing.
  static std::string prepare_insert(Connection& c, const TableDef& t, const Caller& caller,
                                    nlohmann::json& row);
  // Server-kept columns refreshed on every update.
  static void stamp_update(const TableDef& t, nlohmann::json& changes);
  // Checks values that must belong to the row's owner (a project's storage_path lies in the
  // owner's own archive folder); "" or the reason for a 403 answer.
  static std::string check_owned_values(const TableDef& t, const std::string& owner_id,
                                        const nlohmann::json& values);
  // Checks values the schema alone cannot ("" or a message for a 400 answer).
  static std::string validate_values(const TableDef& t, const nlohmann::json& row);
  // Whether mask() changes rows of this table (for everyone else's rows, answers are as stored).
  static bool masks(const TableDef& t) { return t.name == "profiles"; }
  // Hides other people's private profile fields.
  static void mask(const TableDef& t, const Caller& caller, nlohmann::json& row);
  // What reads select from: the table itself, or for a masking table a derived table whose
  // hidden columns are NULL on other people's rows, so that filters, ordering and counts see
  // exactly what the answer shows. Its parameters come before any others of the query.
  static SqlCondition read_source(const TableDef& t, const Caller& caller);
};

// Shared with the followed-projects procedure: at most 200 ids in UUID form, duplicates removed.
bool normalize_followed_ids(const nlohmann::json& input, nlohmann::json& out, std::string& error);

}  // namespace pinwhirl::server
