/*
 * Turns a table and a caller into SQL conditions, column sets and checks that decide which rows a
 * REST statement may touch and which values it may carry. Conditions are SQL text with ?
 * placeholders plus a parameter list, and both must be built in the same order, because values are
 * bound by position. The checks that return text use "" for success and a refusal message
 * otherwise. A table that has no branch here gets a condition matching no rows, empty column sets
 * and a refused insert, so a new table stays closed until branches for it are added. Apart from
 * the constant column sets, nothing is kept between calls.
 */
#include "rest/table_policy.h"

#include <algorithm>

#include "functions/file_store.h"
#include "util/clock.h"
#include "util/ids.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// Both limits are compared with std::string::size(), so they count bytes, not characters: 2u << 20
// is 2,097,152 bytes.
constexpr std::size_t kMaxAvatarUrl = 2u << 20;
constexpr std::size_t kMaxName = 500;

// Matches no row yet is still a valid WHERE condition, so a refusal has the same shape as a grant
// and needs no parameters.
SqlCondition none() { return {"1 = 0", {}}; }

// The empty set must be ruled out first, since all_of is true for an empty range and an update
// naming no columns would then pass as a cover change. {"cover_url"} gives true, {"cover_url",
// "name"} gives false.
bool only_cover_columns(const std::set<std::string>& columns) {
  return !columns.empty() && std::all_of(columns.begin(), columns.end(), [](const std::string& c) {
    return c == "cover_url" || c == "thumbnail_updated_at";
  });
}

}  // namespace

// Builds the cleaned list in out, keeping the order of first appearance. On failure error is set
// and out may hold a partial list, so it must not be used then.
bool normalize_followed_ids(const json& input, json& out, std::string& error) {
  if (!input.is_array()) {
    error = "Invalid project ID";
    return false;
  }
  out = json::array();
  for (const auto& v : input) {
    if (!v.is_string() || !is_uuid(v.get<std::string>())) {
      error = "Invalid project ID";
      return false;
    }
    std::string id = v.get<std::string>();
    // Lower-casing comes before the search so that two spellings of one UUID differing only in
    // letter case count as duplicates. The unsigned char parameter keeps std::tolower within its
    // defined range.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  // Counted after duplicates are dropped: 250 entries of which 60 are repeats leave 190 and pass.
  if (out.size() > 200) {
    error = "Too many followed projects (at most 200)";
    return false;
  }
  return true;
}

SqlCondition TablePolicy::read(const TableDef& t, const Caller& caller) {
  const std::string& uid = caller.user_id;
  if (!caller.signed_in()) return none();
  if (t.name == "profiles") {
    // The same membership rule is built twice because the project id has a different column name
    // in each subquery: project_id in project_members, id in projects.
    const auto shared = takes_part_in_project("project_id", uid);
    const auto shared_owner = takes_part_in_project("id", uid);
    SqlCondition c;
    c.sql = "(id = ? OR id IN (SELECT user_id FROM project_members WHERE " + shared.sql +
            ") OR id IN (SELECT user_id FROM projects WHERE " + shared_owner.sql + "))";
    // Follows the placeholders from left to right: the caller's own id, then the members subquery,
    // then the owners subquery. Reordering the SQL means reordering these inserts.
    c.params = {uid};
    c.params.insert(c.params.end(), shared.params.begin(), shared.params.end());
    c.params.insert(c.params.end(), shared_owner.params.begin(), shared_owner.params.end());
    return c;
  }
  if (t.name == "projects") return can_read_project("id", uid);
  if (t.name == "project_members") {
    auto c = takes_part_in_project("project_id", uid);
    // The added test comes first in the text, so its value goes to the front of the parameters.
    // The outer parentheses keep the OR together when the condition is joined to others with AND.
    c.sql = "(user_id = ? OR " + c.sql + ")";
    c.params.insert(c.params.begin(), uid);
    return c;
  }
  if (t.name == "project_items") return can_read_project("project_id", uid);
  return none();
}

// The column set matters only for updates of projects, where it separates a cover change from any
// other change. Elsewhere the table and is_delete decide.
SqlCondition TablePolicy::write(const TableDef& t, const Caller& caller, const std::set<std::string>& columns,
                                bool is_delete) {
  const std::string& uid = caller.user_id;
  if (!caller.signed_in()) return none();
  if (t.name == "profiles") return is_delete ? none() : SqlCondition{"(id = ?)", {uid}};
  if (t.name == "projects") {
    // One further column in the same update, such as name beside cover_url, moves the whole
    // statement to the owner rule below.
    if (!is_delete && only_cover_columns(columns)) return can_edit_project("id", uid);
    return owns_project("id", uid);
  }
  if (t.name == "project_members") {
    auto c = owns_project("project_id", uid);
    // The caller's own membership row is added for deletes alone. Adding it for updates would let
    // members change their own role.
    if (is_delete) {
      c.sql = "(user_id = ? OR " + c.sql + ")";
      c.params.insert(c.params.begin(), uid);
    }
    return c;
  }
  if (t.name == "project_items") return can_edit_project("project_id", uid);
  return none();
}

// Times such as created_at are absent because prepare_insert() sets them. profiles and
// project_members fall through to the empty set.
const std::set<std::string>& TablePolicy::insertable(const TableDef& t) {
  static const std::set<std::string> empty;
  static const std::set<std::string> projects = {"id",
                                                 "user_id",
                                                 "name",
                                                 "storage_path",
                                                 "size_bytes",
                                                 "last_modified_at",
                                                 "visibility",
                                                 "sync_mode",
                                                 "allow_public_edits",
                                                 "cover_url",
                                                 "thumbnail_updated_at"};
  static const std::set<std::string> items = {"project_id", "item_id", "type", "data", "z_index"};
  if (t.name == "projects") return projects;
  if (t.name == "project_items") return items;
  return empty;
}

// Keys and ownership columns are left out, so an update cannot hand a project to another user or
// move an item to another project. projects does list updated_at, and stamp_update() respects a
// value sent for it.
const std::set<std::string>& TablePolicy::updatable(const TableDef& t) {
  static const std::set<std::string> empty;
  static const std::set<std::string> profiles = {"display_name", "avatar_url", "avatar_updated_at",
                                                 "followed_public_project_ids", "account_visibility"};
  static const std::set<std::string> projects = {
      "name",      "storage_path",       "size_bytes", "last_modified_at",     "visibility",
      "sync_mode", "allow_public_edits", "cover_url",  "thumbnail_updated_at", "updated_at"};
  static const std::set<std::string> members = {"role"};
  static const std::set<std::string> items = {"type", "data", "z_index"};
  if (t.name == "profiles") return profiles;
  if (t.name == "projects") return projects;
  if (t.name == "project_members") return members;
  if (t.name == "project_items") return items;
  return empty;
}

// Changes row in place, so defaults may already be filled in when a refusal is returned. One clock
// reading serves all time columns, which makes created_at and updated_at equal on a new row.
std::string TablePolicy::prepare_insert(Connection& c, const TableDef& t, const Caller& caller, json& row) {
  const std::string stamp = now_text();
  if (t.name == "projects") {
    // A missing or null owner becomes the caller, while any other value must equal the caller's id
    // exactly. Projects therefore cannot be created in someone else's name.
    if (!row.contains("user_id") || row["user_id"].is_null()) row["user_id"] = caller.user_id;
    if (!row["user_id"].is_string() || row["user_id"].get<std::string>() != caller.user_id)
      return "new row violates row-level security policy for table \"projects\"";
    if (!row.contains("id") || row["id"].is_null()) row["id"] = new_uuid_v4();
    if (!row.contains("name") || row["name"].is_null()) row["name"] = "Untitled";
    row["created_at"] = stamp;
    row["updated_at"] = stamp;
    return "";
  }
  if (t.name == "project_items") {
    const std::string pid = row.contains("project_id") && row["project_id"].is_string()
                                ? row["project_id"].get<std::string>()
                                : "";
    // Relies on AccessLevel being declared in rising order, so that levels below editor compare as
    // smaller.
    if (project_access(c, pid, caller.user_id) < AccessLevel::editor)
      return "permission denied for table project_items";
    row["created_at"] = stamp;
    row["updated_at"] = stamp;
    row["last_modified_at"] = stamp;
    return "";
  }
  return "permission denied for table " + t.name;
}

// Projects keep an updated_at that the client supplied, whereas for profiles and project_items the
// server's time overwrites it.
void TablePolicy::stamp_update(const TableDef& t, json& changes) {
  if (t.name == "projects") {
    if (!changes.contains("updated_at")) changes["updated_at"] = now_text();
  } else if (t.name == "profiles") {
    changes["updated_at"] = now_text();
  } else if (t.name == "project_items") {
    changes["updated_at"] = changes["last_modified_at"] = now_text();
  }
}

// A missing or null storage_path passes, which lets updates of other columns through. A value that
// is not text is refused like a path outside the archive of owner_id.
std::string TablePolicy::check_owned_values(const TableDef& t, const std::string& owner_id,
                                            const json& values) {
  if (t.name != "projects") return "";
  const auto it = values.find("storage_path");
  if (it == values.end() || it->is_null()) return "";
  if (it->is_string() && FileStore::is_archive_of(it->get<std::string>(), owner_id)) return "";
  return "new row violates row-level security policy for table \"projects\"";
}

std::string TablePolicy::validate_values(const TableDef& t, const json& row) {
  // Returns a pointer into row, or nullptr when the key is absent. Absent keys skip their checks,
  // so the same method serves full inserts and partial updates.
  auto text_of = [&](const char* key) -> const json* {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
  };
  if (t.name == "profiles") {
    if (auto v = text_of("avatar_url"); v && v->is_string() && v->get<std::string>().size() > kMaxAvatarUrl)
      return "avatar_url is too large";
    if (auto v = text_of("display_name"); v && v->is_string() && v->get<std::string>().size() > kMaxName)
      return "display_name is too long";
    if (auto v = text_of("followed_public_project_ids"); v && !v->is_null()) {
      // row is const, so the cleaned list is dropped here and only the error result counts.
      json normalized;
      std::string err;
      if (!normalize_followed_ids(*v, normalized, err)) return err;
    }
  }
  if (t.name == "projects") {
    if (auto v = text_of("name"); v && v->is_string() && v->get<std::string>().size() > kMaxName)
      return "name is too long";
    // A null id passes because prepare_insert() replaces it with a new UUID. By contrast, a null
    // item_id fails the text test below.
    if (auto v = text_of("id"); v && !v->is_null() && (!v->is_string() || !is_uuid(v->get<std::string>())))
      return "id must be a UUID";
  }
  if (t.name == "project_items") {
    if (auto v = text_of("item_id");
        v && (!v->is_string() || v->get<std::string>().empty() || v->get<std::string>().size() > 255))
      return "item_id must be text of 1 to 255 characters";
    if (auto v = text_of("type"); v && (!v->is_string() || v->get<std::string>().size() > 64))
      return "type must be text of at most 64 characters";
  }
  return "";
}

namespace {
// Shared by mask() and read_source() so that both hide the same columns. A new profile column is
// hidden until it is named here.
bool public_profile_field(const std::string& column) {
  return column == "id" || column == "display_name" || column == "username" || column == "avatar_url";
}
}  // namespace

// Hidden fields become null instead of being erased, so the row keeps its keys. Ownership is
// judged by the row's own id field.
void TablePolicy::mask(const TableDef& t, const Caller& caller, json& row) {
  if (t.name != "profiles" || string_field(row, "id") == caller.user_id) return;
  for (auto& [key, value] : row.items()) {
    if (!public_profile_field(key)) value = nullptr;
  }
}

// Public columns are selected as they are. A hidden one such as email becomes CASE WHEN id = ?
// THEN email END AS email, which is NULL on other people's rows because there is no ELSE. Each
// hidden column adds one parameter: profiles has 12 columns, 4 of them public, so the caller's id
// is bound 8 times.
SqlCondition TablePolicy::read_source(const TableDef& t, const Caller& caller) {
  if (!masks(t)) return {t.name, {}};
  SqlCondition source;
  std::string columns;
  for (const auto& col : t.columns) {
    if (!columns.empty()) columns += ", ";
    if (public_profile_field(col.name)) {
      columns += col.name;
    } else {
      columns += "CASE WHEN id = ? THEN " + col.name + " END AS " + col.name;
      source.params.emplace_back(caller.user_id);
    }
  }
  // The derived table takes the real table's name as alias, so conditions that qualify columns
  // with that name still resolve.
  source.sql = "(SELECT " + columns + " FROM " + t.name + ") AS " + t.name;
  return source;
}

}  // namespace pinwhirl::server
