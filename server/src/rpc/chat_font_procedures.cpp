// Project chat and project fonts.
#include <algorithm>

#include "access/project_access.h"
#include "functions/file_store.h"
#include "rpc/procedures.h"
#include "util/clock.h"
#include "util/ids.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// The first limit counts characters and the second bytes: 10ll << 20 is 10,485,760.
constexpr std::size_t kMaxMessage = 2000;
constexpr std::int64_t kMaxFontBytes = 10ll << 20;

// A missing argument and a malformed one both become "", so callers handle them through their
// access check and need no separate error path.
std::string project_arg(const ProcedureCall& call) {
  const auto id = call.text("p_project_id");
  return id && is_uuid(*id) ? *id : "";
}

// Chat belongs to the people on the project: its owner and members (not passers-by of a
// public project).
bool takes_part(Connection& c, const std::string& pid, const std::string& uid) {
  // Only the owner level settles the question here. Lower levels do not prove membership, so a
  // project_members row is looked up for them.
  const auto level = project_access(c, pid, uid);
  if (level == AccessLevel::owner) return true;
  return !c.query("SELECT 1 FROM project_members WHERE project_id = ? AND user_id = ?", {pid, uid})
              .rows.empty();
}

// For columns that may be NULL, so that the answer carries a JSON null for them.
json null_or_text(const SqlValue& v) { return cell_is_null(v) ? json(nullptr) : json(cell_text(v)); }

Response list_project_messages(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  if (!takes_part(c, pid, call.caller.user_id)) return procedure_denied("for project chat");
  std::int64_t limit = 100;
  if (call.has("p_limit")) {
    if (!call.args["p_limit"].is_number_integer()) return procedure_invalid("p_limit must be a whole number");
    // Out-of-range whole numbers are pulled to the nearest bound instead of refused: 0 becomes 1
    // and 500 becomes 100.
    limit = std::clamp<std::int64_t>(call.args["p_limit"].get<std::int64_t>(), 1, 100);
  }
  // Stands for "no upper bound" when p_before is absent, so one query serves both cases. It is
  // written out in full because it is compared with created_at as text.
  std::string before = "9999-12-31T00:00:00.000000+00:00";
  if (call.has("p_before")) {
    const auto t = call.text("p_before");
    const auto parsed = t ? parse_timestamp(*t) : std::nullopt;
    if (!parsed) return procedure_invalid("p_before must be a timestamp");
    // Reformatted before use so that the comparison does not depend on how the client wrote the
    // time.
    before = format_timestamp(*parsed);
  }
  // The LEFT JOIN keeps messages whose author has no profile row; their three profile fields are
  // then null. Rows come newest first, with the id settling the order of equal times, and p_before
  // itself is excluded.
  const auto rs = c.query(
      "SELECT m.id, m.user_id, p.display_name, p.username, p.avatar_url, m.message_text, m.created_at "
      "FROM project_messages m LEFT JOIN profiles p ON p.id = m.user_id "
      "WHERE m.project_id = ? AND m.created_at < ? ORDER BY m.created_at DESC, m.id DESC LIMIT ?",
      {pid, before, limit});
  json rows = json::array();
  for (const auto& r : rs.rows)
    rows.push_back({{"id", cell_text(r[0])},
                    {"user_id", cell_text(r[1])},
                    {"display_name", null_or_text(r[2])},
                    {"username", null_or_text(r[3])},
                    {"avatar_url", null_or_text(r[4])},
                    {"message_text", cell_text(r[5])},
                    {"created_at", cell_text(r[6])}});
  return procedure_result(rows);
}

Response insert_project_message(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  if (!takes_part(c, pid, call.caller.user_id)) return procedure_denied("for project chat");
  const auto text = call.text("p_message_text");
  // A UTF-8 character takes at most four bytes, so more than 8000 bytes cannot be 2000 characters.
  // This cheap test spares the count below from very long input. Text made up of just spaces, tabs
  // and line breaks counts as empty.
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos || text->size() > kMaxMessage * 4)
    return procedure_invalid("message must be 1 to 2000 characters");
  // Count characters, not bytes: the client's limit is on what the user typed.
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters. An é is C3 A9: C3 masked gives C0 and is counted, A9 masked gives 80 and is not,
  // so the two bytes add 1.
  for (unsigned char ch : *text) chars += (ch & 0xC0) != 0x80;
  if (chars > kMaxMessage) return procedure_invalid("message must be 1 to 2000 characters");
  // Asked after the access and length checks, so refused messages do not reach the limiter. It is
  // keyed by user, so one person's messages in all projects share the allowance.
  if (!call.ctx.chat_messages.try_acquire(call.caller.user_id))
    return procedure_raise(
        429, "rate limit exceeded: at most " + std::to_string(call.ctx.settings.chat_messages_per_window) +
                 " messages every " + std::to_string(call.ctx.settings.chat_window_seconds) + " seconds");
  const std::string id = new_uuid_v4();
  const std::string stamp = now_text();
  c.query(
      "INSERT INTO project_messages (id, project_id, user_id, message_text, created_at) VALUES (?, ?, ?, ?, "
      "?)",
      {id, pid, call.caller.user_id, *text, stamp});
  // Returns the same stamp that was stored, so the client can place the message without reading it
  // back.
  return procedure_result({{"id", id}, {"created_at", stamp}});
}

Response delete_project_message(const ProcedureCall& call) {
  const auto id = call.text("p_message_id");
  Connection& c = call.db();
  if (!id) return procedure_invalid("p_message_id is required");
  // Fetches the author and the project owner together, in that order; either of them may delete
  // the message. The inner join means a message without a project row is reported as not found.
  const auto rs = c.query(
      "SELECT m.user_id, p.user_id FROM project_messages m JOIN projects p ON p.id = m.project_id WHERE m.id "
      "= ?",
      {*id});
  if (rs.rows.empty()) return procedure_raise(404, "message not found");
  const std::string& uid = call.caller.user_id;
  if (cell_text(rs.rows[0][0]) != uid && cell_text(rs.rows[0][1]) != uid)
    return procedure_denied("to delete this message");
  c.query("DELETE FROM project_messages WHERE id = ?", {*id});
  return procedure_void();
}

Response list_project_fonts(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  // Any access level is enough to list fonts, unlike chat, which asks for ownership or membership.
  // Registering and removing fonts require editor.
  if (project_access(c, pid, call.caller.user_id) == AccessLevel::none)
    return procedure_denied("for project fonts");
  const auto rs = c.query(
      "SELECT id, storage_path, font_family, original_name, mime_type, file_size_bytes, created_at FROM "
      "project_fonts "
      "WHERE project_id = ? ORDER BY created_at, id",
      {pid});
  json rows = json::array();
  for (const auto& r : rs.rows)
    rows.push_back({{"id", cell_text(r[0])},
                    {"storage_path", cell_text(r[1])},
                    {"font_family", cell_text(r[2])},
                    {"original_name", null_or_text(r[3])},
                    {"mime_type", null_or_text(r[4])},
                    {"file_size_bytes", cell_int(r[5])},
                    {"created_at", cell_text(r[6])}});
  return procedure_result(rows);
}

bool font_extension(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  for (const char* ext : {".woff2", ".ttf", ".otf"}) {
    const std::string e = ext;
    // The strict size comparison demands at least one character before the extension, so a file
    // named just ".ttf" is refused while "A.TTF" passes through the lower-cased copy.
    if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// Records a font whose file is already stored, so the upload has to come first. Path, file and
// field checks all precede the INSERT, and a refusal leaves the table unchanged.
Response register_project_font(const ProcedureCall& call) {
  const std::string pid = project_arg(call);
  Connection& c = call.db();
  if (project_access(c, pid, call.caller.user_id) < AccessLevel::editor)
    return procedure_denied("for project fonts");
  const auto path = call.text("p_storage_path");
  const auto family = call.text("p_font_family");
  // Ties the path to the project whose access was just checked. Without it an editor of one
  // project could register a file belonging to another.
  const std::string prefix = pid + "/fonts/";
  if (!path || path->compare(0, prefix.size(), prefix) != 0)
    return procedure_invalid("storage path must be <project>/fonts/<file>");
  const std::string file = path->substr(prefix.size());
  const auto clean = safe_name(file);
  // Compares the cleaned name with the given one and refuses any difference. Silently using the
  // cleaned name would record a path other than the uploaded file's.
  if (!clean || *clean != file || !font_extension(file))
    return procedure_invalid("font files must be woff2, ttf or otf");
  FileStore files(call.ctx);
  if (!files.exists(*path)) return procedure_invalid("the font file has not been uploaded");
  if (!family || family->empty() || family->size() > 200)
    return procedure_invalid("font family must be 1 to 200 characters");
  const auto original = call.text("p_original_name").value_or("");
  const auto mime = call.text("p_mime_type").value_or("");
  // Zero marks a missing or non-integer size, which the range check then refuses, so
  // p_file_size_bytes is in effect required.
  std::int64_t size = 0;
  if (call.has("p_file_size_bytes") && call.args["p_file_size_bytes"].is_number_integer())
    size = call.args["p_file_size_bytes"].get<std::int64_t>();
  if (size < 1 || size > kMaxFontBytes) return procedure_invalid("font files must be 1 byte to 10 MB");
  const std::string id = new_uuid_v4();
  // Registering the same path again updates the descriptive fields and keeps the first row's id,
  // created_by and created_at. The two optional texts are cut to 255 and 100 bytes.
  c.query(
      "INSERT INTO project_fonts (id, project_id, storage_path, font_family, original_name, mime_type, "
      "file_size_bytes, "
      "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (project_id, storage_path) DO "
      "UPDATE SET "
      "font_family = excluded.font_family, original_name = excluded.original_name, mime_type = "
      "excluded.mime_type, "
      "file_size_bytes = excluded.file_size_bytes",
      {id, pid, *path, *family, original.substr(0, 255), mime.substr(0, 100), size, call.caller.user_id,
       now_text()});
  // The id has to be read back because, after a conflict, the stored row keeps its earlier id and
  // the one generated above is unused.
  const auto rs =
      c.query("SELECT id FROM project_fonts WHERE project_id = ? AND storage_path = ?", {pid, *path});
  return procedure_result(
      {{"id", cell_text(rs.rows[0][0])}, {"storage_path", *path}, {"font_family", *family}});
}

Response remove_project_font(const ProcedureCall& call) {
  const auto id = call.text("p_font_id");
  Connection& c = call.db();
  if (!id) return procedure_invalid("p_font_id is required");
  // The caller passes just a font id, so the project to check access against comes from the stored
  // row. The path is read here too, since the row is gone by the time the file is removed.
  const auto rs = c.query("SELECT project_id, storage_path FROM project_fonts WHERE id = ?", {*id});
  if (rs.rows.empty()) return procedure_raise(404, "font not found");
  const std::string pid = cell_text(rs.rows[0][0]);
  if (project_access(c, pid, call.caller.user_id) < AccessLevel::editor)
    return procedure_denied("for project fonts");
  c.query("DELETE FROM project_fonts WHERE id = ?", {*id});
  FileStore(call.ctx).remove(c, cell_text(rs.rows[0][1]));
  return procedure_void();
}

}  // namespace

// Names are matched exactly, and nullptr tells the caller that no procedure here has this name. A
// new chat or font procedure becomes reachable once it is added to this table.
ProcedureBody find_chat_font_procedure(const std::string& name) {
  static const std::pair<const char*, ProcedureBody> table[] = {
      {"list_project_messages", list_project_messages},   {"insert_project_message", insert_project_message},
      {"delete_project_message", delete_project_message}, {"list_project_fonts", list_project_fonts},
      {"register_project_font", register_project_font},   {"remove_project_font", remove_project_font},
  };
  for (const auto& [n, body] : table)
    if (name == n) return body;
  return nullptr;
}

}  // namespace pinwhirl::server
