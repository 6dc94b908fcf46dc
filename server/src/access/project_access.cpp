/*
 * Answers what one user may do with a project, in two forms. project_access reads the project row
 * together with the user's membership and returns a level, while the condition builders put
 * comparable tests into SQL text with bound parameters, for use inside a larger query. Both forms
 * rest on the projects and project_members tables, so a change to who may read or edit has to be
 * made in each.
 */
#include "access/project_access.h"

namespace pinwhirl::server {

AccessLevel project_access(Connection& c, const std::string& project_id, const std::string& user_id) {
  if (user_id.empty() || project_id.empty()) return AccessLevel::none;
  // The user id is matched in the join, not in WHERE, so a project this user has not joined still
  // yields a row, with a null role.
  const auto rs = c.query(
      "SELECT p.user_id, p.visibility, p.allow_public_edits, m.role FROM projects p "
      "LEFT JOIN project_members m ON m.project_id = p.id AND m.user_id = ? WHERE p.id = ?",
      {user_id, project_id});
  if (rs.rows.empty()) return AccessLevel::none;
  const auto& r = rs.rows[0];
  if (cell_text(r[0]) == user_id) return AccessLevel::owner;
  const bool is_public = cell_text(r[1]) == "public";
  const bool public_edits = is_public && cell_int(r[2]) != 0;
  if (!cell_is_null(r[3])) {
    // A viewer member is raised to editor when public edits are on, so that joining never gives
    // less than a non-member has.
    if (cell_text(r[3]) == "editor" || public_edits) return AccessLevel::editor;
    return AccessLevel::viewer;
  }
  if (public_edits) return AccessLevel::editor;
  if (is_public) return AccessLevel::viewer;
  return AccessLevel::none;
}

const char* access_level_name(AccessLevel level) {
  switch (level) {
    case AccessLevel::owner:
      return "owner";
    case AccessLevel::editor:
      return "editor";
    case AccessLevel::viewer:
      return "viewer";
    case AccessLevel::none:
      break;
  }
  return "none";
}

SqlCondition can_read_project(const std::string& column, const std::string& user_id) {
  // The outer parentheses keep the OR together when the text is joined to other conditions with
  // AND. The column name is pasted in unbound, so it has to come from code, not from input.
  return {"(" + column + " IN (SELECT id FROM projects WHERE user_id = ? OR visibility = 'public') OR " +
              column + " IN (SELECT project_id FROM project_members WHERE user_id = ?))",
          {user_id, user_id}};
}

SqlCondition can_edit_project(const std::string& column, const std::string& user_id) {
  return {"(" + column +
              " IN (SELECT id FROM projects WHERE user_id = ? OR (visibility = 'public' AND "
              "allow_public_edits <> 0)) OR " +
              column + " IN (SELECT project_id FROM project_members WHERE user_id = ? AND role = 'editor'))",
          {user_id, user_id}};
}

SqlCondition owns_project(const std::string& column, const std::string& user_id) {
  return {"(" + column + " IN (SELECT id FROM projects WHERE user_id = ?))", {user_id}};
}

SqlCondition takes_part_in_project(const std::string& column, const std::string& user_id) {
  return {"(" + column + " IN (SELECT id FROM projects WHERE user_id = ?) OR " + column +
              " IN (SELECT project_id FROM project_members WHERE user_id = ?))",
          {user_id, user_id}};
}

}  // namespace pinwhirl::server
