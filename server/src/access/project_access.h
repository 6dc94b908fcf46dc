#pragma once
#include <string>

#include "store/database.h"

namespace pinwhirl::server {

// A signed-in user's standing on one project:
//   owner   projects.user_id
//   editor  member with role "editor", or anyone signed in when a public project allows public edits
//   viewer  any other member (a missing or unknown role counts as viewer), or anyone signed in on a public
//   project none    everyone else, and every anonymous caller
enum class AccessLevel { none = 0, viewer = 1, editor = 2, owner = 3 };

AccessLevel project_access(Connection& c, const std::string& project_id, const std::string& user_id);
const char* access_level_name(AccessLevel level);

// The same rules as SQL conditions on a column holding a project id, for row filters. Each
// takes the caller's user id as its parameters, in order (see the *_params helpers).
struct SqlCondition {
  std::string sql;
  SqlParams params;
};
SqlCondition can_read_project(const std::string& column, const std::string& user_id);
SqlCondition can_edit_project(const std::string& column, const std::string& user_id);
SqlCondition owns_project(const std::string& column, const std::string& user_id);
// Projects the user owns or is a member of (not merely public ones).
SqlCondition takes_part_in_project(const std::string& column, const std::string& user_id);

}  // namespace pinwhirl::server
