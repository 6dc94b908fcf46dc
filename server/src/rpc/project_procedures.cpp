// Access level, version, member list, live item writes and the server clock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "access/project_access.h"
#include "rpc/procedures.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/json_body.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// The error texts below spell out these three limits as numbers, so a changed limit needs its
// message changed too.
constexpr std::size_t kMaxBatch = 1000;
constexpr std::size_t kMaxItemId = 255;
constexpr std::size_t kMaxType = 64;

// A missing, non-text or malformed id becomes an empty string. Callers pass that to project_access
// like any other id instead of reporting a separate format error.
std::string project_arg(const ProcedureCall& call) {
  const auto id = call.text("p_project_id");
  return id && is_uuid(*id) ? *id : "";
}

Response no_edit_access() {
  return procedure_denied("for project_items: you do not have edit access to this project");
}

// An item after checking: data holds serialized JSON text ready for the column, not a parsed
// value.
struct ItemInput {
  std::string item_id, type, data;
  double z_index = 0;
};

// Checks one item's fields; "" or the reason.
std::string read_item(const json& item_id, const json& type, const json& data, const json& z,
                      ItemInput& out) {
  // Every check comes before the first assignment to out, so a refused item leaves out untouched.
  if (!item_id.is_string() || item_id.get<std::string>().empty() ||
      item_id.get<std::string>().size() > kMaxItemId)
    return "item_id must be text of 1 to 255 characters";
  if (!type.is_string() || type.get<std::string>().empty() || type.get<std::string>().size() > kMaxType)
    return "type must be text of 1 to 64 characters";
  if (!z.is_null() && (!z.is_number() || !std::isfinite(z.get<double>()))) return "z_index must be a number";
  out.item_id = item_id.get<std::string>();
  out.type = type.get<std::string>();
  // Missing or null data is stored as an empty object. The replace handler substitutes invalid
  // UTF-8, where the default handler would throw during the dump.
  out.data = data.is_null() ? "{}" : data.dump(-1, ' ', false, json::error_handler_t::replace);
  out.z_index = z.is_null() ? 0 : z.get<double>();
  return "";
}

// Missing keys, explicit nulls and non-object parents all give the same null, so read_item needs
// one test for each. The null is static because the function returns a reference; a batch entry
// such as 5 therefore fails on item_id instead of throwing.
const json& field(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

void write_item(Connection& c, const std::string& project_id, const ItemInput& item,
                const std::string& user_id, const std::string& stamp) {
  // Inserts the item or overwrites the one with the same project and id. created_at is left out of
  // the update list, so it keeps the time of the first write. The other fields are replaced whole:
  // omitting data for an existing item resets it to an empty object.
  c.query(
      "INSERT INTO project_items (project_id, item_id, type, data, z_index, updated_by, created_at, "
      "updated_at, "
      "last_modified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (project_id, item_id) DO UPDATE SET "
      "type = excluded.type, data = excluded.data, z_index = excluded.z_index, updated_by = "
      "excluded.updated_by, "
      "updated_at = excluded.updated_at, last_modified_at = excluded.last_modified_at",
      {project_id, item.item_id, item.type, item.data, item.z_index, user_id, stamp, stamp, stamp});
}

void bump_version(Connection& c, const std::string& project_id) {
  // The increment happens inside the statement, so no stale version read earlier can be written
  // back. Callers run it in the same transaction as the item change, which keeps version and
  // content in step.
  c.query("UPDATE projects SET content_version = content_version + 1 WHERE id = ?", {project_id});
}

Response get_user_project_access(const ProcedureCall& call) {
  const auto level = project_access(call.db(), project_arg(call), call.caller.user_id);
  // No access is an empty list here, not the 403 that the other project procedures give.
  if (level == AccessLevel::none) return procedure_result(json::array());
  return procedure_result(json::array({{{"access_level", access_level_name(level)}}}));
}

Response get_project_version(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  // The access check precedes the read, so a caller without access learns no version.
  if (project_access(call.db(), pid, call.caller.user_id) == AccessLevel::none)
    return procedure_denied("for project " + pid.substr(0, 36));
  const auto rs = call.db().query("SELECT content_version FROM projects WHERE id = ?", {pid});
  return procedure_result(json::array({{{"version", cell_int(rs.rows[0][0])}}}));
}

Response list_project_members_with_profiles(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  const auto level = project_access(c, pid, call.caller.user_id);
  // Access alone is not enough for this list: someone who can reach the project without owning it
  // or having a member row is refused. The owner passes without a member row.
  const bool member = !c.query("SELECT 1 FROM project_members WHERE project_id = ? AND user_id = ?",
                               {pid, call.caller.user_id})
                           .rows.empty();
  // Only people who take part in the project see who else does.
  if (level != AccessLevel::owner && !member) return procedure_denied("for project " + pid);
  json rows = json::array();
  const auto owner = c.query(
      "SELECT p.user_id, pr.username, pr.display_name, pr.avatar_url FROM projects p "
      "LEFT JOIN profiles pr ON pr.id = p.user_id WHERE p.id = ?",
      {pid});
  // The left joins keep people who have no profile row; their profile columns come back null and
  // stay null in the JSON.
  auto text_or_null = [](const SqlValue& v) { return cell_is_null(v) ? json(nullptr) : json(cell_text(v)); };
  for (const auto& r : owner.rows)
    rows.push_back({{"user_id", cell_text(r[0])},
                    {"role", "owner"},
                    {"username", text_or_null(r[1])},
                    {"display_name", text_or_null(r[2])},
                    {"avatar_url", text_or_null(r[3])}});
  const auto members = c.query(
      "SELECT m.user_id, m.role, pr.username, pr.display_name, pr.avatar_url FROM project_members m "
      "LEFT JOIN profiles pr ON pr.id = m.user_id WHERE m.project_id = ? ORDER BY m.created_at, m.user_id",
      {pid});
  for (const auto& r : members.rows) {
    // An owner who also has a member row was already listed first as owner. With owner A and
    // member rows A and B, the answer is A as owner, then B.
    if (!owner.rows.empty() && cell_text(r[0]) == cell_text(owner.rows[0][0])) continue;
    rows.push_back({{"user_id", cell_text(r[0])},
                    {"role", cell_text(r[1])},
                    {"username", text_or_null(r[2])},
                    {"display_name", text_or_null(r[3])},
                    {"avatar_url", text_or_null(r[4])}});
  }
  return procedure_result(rows);
}

Response upsert_project_item(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  // The comparison relies on AccessLevel values rising with the rights they give, so that levels
  // below editor are refused.
  if (project_access(c, pid, call.caller.user_id) < AccessLevel::editor) return no_edit_access();
  ItemInput item;
  if (auto bad = read_item(field(call.args, "p_item_id"), field(call.args, "p_type"),
                           field(call.args, "p_data"), field(call.args, "p_z_index"), item);
      !bad.empty())
    return procedure_invalid(bad);
  const std::string stamp = now_text();
  // Arguments are checked before the transaction opens. The item and the version bump then share
  // one commit, so readers do not find new content under the old version.
  WriteTransaction tx(c);
  write_item(c, pid, item, call.caller.user_id, stamp);
  bump_version(c, pid);
  tx.commit();
  // updated_at is the very stamp written to the row, so the client can match its copy against it.
  return procedure_result({{"item_id", item.item_id}, {"updated_at", stamp}});
}

Response batch_upsert_items(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  if (project_access(c, pid, call.caller.user_id) < AccessLevel::editor) return no_edit_access();
  const json& items = field(call.args, "p_items");
  if (!items.is_array()) return procedure_invalid("p_items must be a list of items");
  // The size is checked before the vector of that length is allocated.
  if (items.size() > kMaxBatch) return procedure_invalid("at most 1000 items per batch");
  std::vector<ItemInput> inputs(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The whole list is checked before anything is written, so one bad item refuses the entire
    // batch. Positions count from 0: "item 2" is the third entry.
    if (auto bad = read_item(field(items[i], "item_id"), field(items[i], "type"), field(items[i], "data"),
                             field(items[i], "z_index"), inputs[i]);
        !bad.empty())
      return procedure_invalid("item " + std::to_string(i) + ": " + bad);
  }
  const std::string stamp = now_text();
  WriteTransaction tx(c);
  // Items are written in list order, so when an id occurs twice the later entry wins.
  for (const auto& item : inputs) write_item(c, pid, item, call.caller.user_id, stamp);
  // A batch raises the version once, whatever its size: three items take version 7 to 8. An empty
  // batch leaves it alone and answers 0.
  if (!inputs.empty()) bump_version(c, pid);
  tx.commit();
  // This counts entries, not distinct rows, so two entries with the same id give 2.
  return procedure_result(static_cast<std::int64_t>(inputs.size()));
}

Response delete_project_item(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  if (project_access(c, pid, call.caller.user_id) < AccessLevel::editor) return no_edit_access();
  const auto item_id = call.text("p_item_id");
  if (!item_id || item_id->empty() || item_id->size() > kMaxItemId)
    return procedure_invalid("p_item_id must be text");
  WriteTransaction tx(c);
  const auto rs = c.query("DELETE FROM project_items WHERE project_id = ? AND item_id = ?", {pid, *item_id});
  // Deleting an item that is not there is no error: the version stays and the answer is false.
  if (rs.changes > 0) bump_version(c, pid);
  tx.commit();
  return procedure_result(rs.changes > 0);
}

// The answer is a bare JSON string. It takes no arguments, but call_procedure still demands a
// signed-in caller.
Response get_server_time(const ProcedureCall&) { return procedure_result(now_text()); }

}  // namespace

// call_procedure asks this table first, so a name listed here would hide the same name in a later
// one.
ProcedureBody find_project_procedure(const std::string& name) {
  static const std::pair<const char*, ProcedureBody> table[] = {
      {"get_user_project_access", get_user_project_access},
      {"get_project_version", get_project_version},
      {"list_project_members_with_profiles", list_project_members_with_profiles},
      {"upsert_project_item", upsert_project_item},
      {"batch_upsert_items", batch_upsert_items},
      {"delete_project_item", delete_project_item},
      {"get_server_time", get_server_time},
  };
  for (const auto& [n, body] : table)
    if (name == n) return body;
  return nullptr;
}

}  // namespace pinwhirl::server
