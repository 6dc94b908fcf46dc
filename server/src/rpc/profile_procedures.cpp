// Storage accounting, followed projects, username and account visibility.
#include <algorithm>
#include <chrono>

#include "rest/table_policy.h"
#include "rpc/procedures.h"
#include "util/clock.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// Seven days, added to the last change: a name changed on the 1st at 10:00 can change again from
// the 8th at 10:00.
constexpr auto kUsernameCooldown = std::chrono::hours(24 * 7);

// Names that would impersonate the service or its staff.
bool blocked_username(const std::string& name) {
  static const char* const blocked[] = {"admin",    "administrator", "root",      "system",    "support",
                                        "help",     "pinwhirl",      "moderator", "mod",       "staff",
                                        "official", "security",      "null",      "undefined", "anonymous",
                                        "guest",    "owner",         "api"};
  // Whole names are compared, and case matters. update_username lowercases its input first, which
  // is why lower-case entries suffice.
  return std::any_of(std::begin(blocked), std::end(blocked), [&](const char* b) { return name == b; });
}

// The length is 3 to 20 bytes of lower-case ASCII letters, digits and underscores, so an
// upper-case letter fails unless it was lowered beforehand.
bool valid_username(const std::string& name) {
  if (name.size() < 3 || name.size() > 20) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Recounts the caller's own files and stores the total in the profile. A missing or non-text
// target gets the same 403 as someone else's id.
Response calculate_user_storage(const ProcedureCall& call) {
  const auto target = call.text("target_user_id");
  if (!target || *target != call.caller.user_id)
    return procedure_denied("to calculate another user's storage");
  Connection& c = call.db();
  const auto rs =
      c.query("SELECT COALESCE(SUM(size_bytes), 0) FROM stored_files WHERE owner_id = ?", {*target});
  // An aggregate without GROUP BY yields one row even for an owner with no files, and COALESCE
  // turns its null sum into 0, so the first cell can be read directly.
  const std::int64_t total = cell_int(rs.rows[0][0]);
  c.query("UPDATE profiles SET storage_used_bytes = ?, updated_at = ? WHERE id = ?",
          {total, now_text(), *target});
  return procedure_result(total);
}

Response set_followed_public_projects(const ProcedureCall& call) {
  json ids;
  std::string error;
  // When the argument is missing, normalize_followed_ids never runs and error stays empty, hence
  // the fallback message.
  if (!call.args.contains("p_project_ids") || !normalize_followed_ids(call.args["p_project_ids"], ids, error))
    return procedure_invalid(error.empty() ? "Invalid project ID" : error);
  call.db().query("UPDATE profiles SET followed_public_project_ids = ?, updated_at = ? WHERE id = ?",
                  {ids.dump(), now_text(), call.caller.user_id});
  // The answer is the normalized list as stored, which may differ from what the caller sent.
  return procedure_result(ids);
}

// Checks run from format to blocked names, then unchanged name, then cooldown, and the first
// failure decides the error text.
Response update_username(const ProcedureCall& call) {
  Connection& c = call.db();
  const auto rs =
      c.query("SELECT COALESCE(username, ''), COALESCE(username_changed_at, '') FROM profiles WHERE id = ?",
              {call.caller.user_id});
  if (rs.rows.empty()) return procedure_raise(400, "PROFILE_NOT_FOUND");
  const std::string current = cell_text(rs.rows[0][0]);
  const auto changed_at = parse_timestamp(cell_text(rs.rows[0][1]));
  // Both success paths answer with an array holding one object. next_change_at is the last change
  // plus the cooldown, or null if there is no recorded change.
  auto answer = [&](const std::string& username, std::optional<Timestamp> changed) {
    return procedure_result(
        json::array({{{"username", username.empty() ? json(nullptr) : json(username)},
                      {"next_change_at",
                       changed ? json(format_timestamp(*changed + kUsernameCooldown)) : json(nullptr)}}}));
  };
  // Absent and null both clear the name, while an empty string goes on and fails the format check.
  // username_changed_at stays as it was, so a cooldown already running still applies to the next
  // name.
  if (!call.has("p_username")) {
    // An emptied field clears the handle; that is not a change of name, so no cooldown starts.
    c.query("UPDATE profiles SET username = NULL, updated_at = ? WHERE id = ?",
            {now_text(), call.caller.user_id});
    return answer("", changed_at);
  }
  auto name = call.text("p_username");
  if (!name) return procedure_raise(400, "USERNAME_INVALID_FORMAT");
  std::string wanted = *name;
  // One leading @ is dropped, so "@Ann_1" ends up as "ann_1", but "@@ann" keeps an @ and is
  // refused.
  if (!wanted.empty() && wanted[0] == '@') wanted.erase(0, 1);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  if (!valid_username(wanted)) return procedure_raise(400, "USERNAME_INVALID_FORMAT");
  if (blocked_username(wanted)) return procedure_raise(400, "USERNAME_BLOCKED");
  // This precedes the cooldown test so that sending the present name again succeeds, without a
  // write or a new cooldown.
  if (wanted == current) return answer(current, changed_at);
  if (changed_at && now() < *changed_at + kUsernameCooldown)
    return procedure_raise(400, "USERNAME_COOLDOWN_ACTIVE");
  // One stamp serves the row and the answer, so next_change_at agrees with the stored time.
  const auto stamp = now();
  try {
    c.query("UPDATE profiles SET username = ?, username_changed_at = ?, updated_at = ? WHERE id = ?",
            {wanted, format_timestamp(stamp), format_timestamp(stamp), call.caller.user_id});
  } catch (const DbError& e) {
    // There is no lookup for a taken name beforehand; the UPDATE itself reports it as 23505, which
    // becomes a 409. Other errors are rethrown to call_procedure.
    if (e.sqlstate != "23505") throw;
    return json_response(
        409, {{"code", "23505"},
              {"message", "duplicate key value violates unique constraint \"profiles_username_key\""},
              {"details", nullptr},
              {"hint", nullptr}});
  }
  return answer(wanted, stamp);
}

Response set_account_visibility(const ProcedureCall& call) {
  const auto v = call.text("p_visibility");
  if (!v || (*v != "public" && *v != "private"))
    return procedure_invalid("p_visibility must be public or private");
  call.db().query("UPDATE profiles SET account_visibility = ?, updated_at = ? WHERE id = ?",
                  {*v, now_text(), call.caller.user_id});
  return procedure_void();
}

}  // namespace

// A null result tells call_procedure to try the next table.
ProcedureBody find_profile_procedure(const std::string& name) {
  static const std::pair<const char*, ProcedureBody> table[] = {
      {"calculate_user_storage", calculate_user_storage},
      {"set_followed_public_projects", set_followed_public_projects},
      {"update_username", update_username},
      {"set_account_visibility", set_account_visibility},
  };
  for (const auto& [n, body] : table)
    if (name == n) return body;
  return nullptr;
}

}  // namespace pinwhirl::server
