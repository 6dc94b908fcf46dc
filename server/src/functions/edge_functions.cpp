#include "functions/edge_functions.h"

#include <cstdio>
#include <regex>

#include "access/project_access.h"
#include "auth/accounts.h"
#include "functions/file_store.h"
#include "functions/multipart.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/json_body.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// The error body the client reads: { error | message, code, details, status }.
Response fn_error(int status, const std::string& code, const std::string& message) {
  return json_response(status,
                       {{"error", message}, {"message", message}, {"code", code}, {"status", status}});
}

Response fn_denied() { return fn_error(403, "FORBIDDEN", "Project not found or access denied"); }

struct FunctionCall {
  AppContext& ctx;
  const Request& req;
  const Caller& caller;
  Connection& db;
  json body;  // JSON bodies only
};

bool read_json_body(FunctionCall& call, Response& error) {
  std::string why;
  const std::string_view text =
      call.req.body.empty() ? std::string_view("{}") : std::string_view(call.req.body);
  if (!parse_json_body(text, call.ctx.json_limits, call.body, why) || !call.body.is_object()) {
    error = fn_error(400, "BAD_REQUEST", why.empty() ? "Request body must be a JSON object" : why);
    return false;
  }
  return true;
}

const MultipartPart* part(const std::vector<MultipartPart>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

bool parse_form(const FunctionCall& call, std::vector<MultipartPart>& parts, Response& error) {
  std::string why;
  const std::string& type = call.req.header("content-type");
  const bool ok = call.req.body_file.empty() ? parse_multipart(type, call.req.body, parts, why)
                                             : parse_multipart_file(type, call.req.body_file, parts, why);
  if (!ok) {
    error = fn_error(400, "BAD_REQUEST", why);
    return false;
  }
  return true;
}

std::string project_owner(Connection& c, const std::string& pid) {
  const auto rs = c.query("SELECT user_id FROM projects WHERE id = ?", {pid});
  return rs.rows.empty() ? "" : cell_text(rs.rows[0][0]);
}

// The stored file as the answer: its own type, never interpreted by a browser in our origin.
Response file_answer(const std::string& bytes, const std::string& mime, const std::string& name) {
  Response r = text_response(200, bytes, mime);
  r.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
  r.set_header("Cache-Control", "private, no-store");
  return r;
}

std::string too_large_message(std::size_t bytes) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "File too large (%.2fMB). Maximum allowed is 10MB for collaborative uploads.",
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

bool plausible_mime(const std::string& mime) {
  static const std::regex form("^[a-z]+/[a-z0-9.+-]{1,80}$");
  return mime.size() <= 100 && std::regex_match(mime, form);
}

std::string megabytes(std::uint64_t bytes) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

Response quota_error(const AppContext& ctx, std::uint64_t needed, std::uint64_t used, bool own) {
  const std::uint64_t quota = ctx.settings.storage_quota_bytes;
  const std::uint64_t free = used < quota ? quota - used : 0;
  const std::string whose = own ? "your" : "the project owner's";
  return fn_error(413, "STORAGE_QUOTA_EXCEEDED",
                  "Storage quota exceeded: this file needs " + megabytes(needed) + " but only " +
                      megabytes(free) + " of " + whose + " " + megabytes(quota) +
                      " are free. Delete projects or files you no longer need and try again.");
}

// Whether `size` bytes stored at `path` (replacing what is there) keep the owner within quota.
bool within_quota(FunctionCall& call, const std::string& owner, const std::string& path, std::uint64_t size,
                  Response& error) {
  const auto usage = FileStore::usage(call.db, owner);
  const std::uint64_t replaced = FileStore::stored_size(call.db, path);
  const std::uint64_t others = usage.used > replaced ? usage.used - replaced : 0;
  if (others + size <= call.ctx.settings.storage_quota_bytes) return true;
  error = quota_error(call.ctx, size, others, owner == call.caller.user_id);
  return false;
}

// Stores an uploaded part: from the streamed body file when there is one, else from memory.
bool store_part(FunctionCall& call, const MultipartPart& file, const std::string& path,
                const std::string& mime, const std::string& owner, const std::string& pid, std::string& why) {
  FileStore files(call.ctx);
  if (call.req.body_file.empty()) return files.write(call.db, path, file.body, mime, owner, pid, why);
  return files.write_range(call.db, path, call.req.body_file, file.offset, file.size, mime, owner, pid, why);
}

Response upload_project(FunctionCall& call) {
  std::vector<MultipartPart> parts;
  Response err;
  if (!parse_form(call, parts, err)) return err;
  const MultipartPart* file = part(parts, "file");
  if (!file) return fn_error(400, "BAD_REQUEST", "Missing file");
  if (file->size > call.ctx.settings.max_archive_bytes)
    return fn_error(413, "FILE_TOO_LARGE", "Project file too large");
  const MultipartPart* given = part(parts, "fileName");
  std::string name = given ? given->body : file->filename;
  for (auto& ch : name)
    if (ch == ' ') ch = '_';
  auto safe = safe_name(name);
  if (!safe) safe = "project-" + std::to_string(to_unix_seconds(now())) + ".pinwhirl";
  const std::string ext = ".pinwhirl";
  if (safe->size() < ext.size() || safe->compare(safe->size() - ext.size(), ext.size(), ext) != 0)
    *safe += ext;
  const std::string path = FileStore::archive_path(call.caller.user_id, *safe);
  if (!within_quota(call, call.caller.user_id, path, file->size, err)) return err;
  std::string why;
  if (!store_part(call, *file, path, "application/zip", call.caller.user_id, "", why))
    return fn_error(500, "STORAGE_ERROR", why);
  return json_response(200, {{"path", path}, {"sizeBytes", file->size}});
}

// An archive the caller may read: one in their own folder, or the archive of a project they
// can read. The path must lie in that project owner's folder: a row naming any other file
// grants nothing.
bool may_read_archive(FunctionCall& call, const std::string& path) {
  if (FileStore::is_archive_of(path, call.caller.user_id)) return true;
  const auto rs = call.db.query("SELECT id, user_id FROM projects WHERE storage_path = ?", {path});
  for (const auto& row : rs.rows)
    if (FileStore::is_archive_of(path, cell_text(row[1])) &&
        project_access(call.db, cell_text(row[0]), call.caller.user_id) != AccessLevel::none)
      return true;
  return false;
}

Response download_project(FunctionCall& call) {
  Response err;
  if (!read_json_body(call, err)) return err;
  const std::string path = string_field(call.body, "filePath");
  if (path.empty() || path.size() > 300) return fn_error(400, "BAD_REQUEST", "filePath is required");
  if (!may_read_archive(call, path)) return fn_denied();
  std::string bytes, mime;
  if (!FileStore(call.ctx).read(call.db, path, bytes, mime))
    return fn_error(404, "NOT_FOUND", "File not found");
  return file_answer(bytes, "application/octet-stream", path.substr(path.find('/') + 1));
}

Response delete_project_storage(FunctionCall& call) {
  Response err;
  if (!read_json_body(call, err)) return err;
  const std::string pid = string_field(call.body, "projectId");
  const std::string path = string_field(call.body, "storagePath");
  const std::string& uid = call.caller.user_id;
  FileStore files(call.ctx);
  if (!pid.empty() && !is_uuid(pid)) return fn_error(400, "BAD_REQUEST", "Invalid project ID");
  const std::string owner = pid.empty() ? "" : project_owner(call.db, pid);
  if (!owner.empty() && owner != uid) return fn_denied();
  // Only archives in the caller's own folder: the owner's project archives all live there.
  if (!path.empty() && !FileStore::is_archive_of(path, uid)) return fn_denied();
  if (!owner.empty()) files.remove_project(call.db, pid);
  if (!path.empty()) files.remove(call.db, path);
  return json_response(200, {{"success", true}});
}

// Common checks of the asset functions; fills the logical path.
bool asset_target(FunctionCall& call, const std::string& pid, const std::string& resource,
                  const std::string& kind_text, AccessLevel needed, std::string& path, AssetKind& kind,
                  Response& error) {
  if (!is_uuid(pid)) {
    error = fn_error(400, "BAD_REQUEST", "Invalid project ID");
    return false;
  }
  const auto k = parse_asset_kind(kind_text.empty() ? "asset" : kind_text);
  if (!k) {
    error = fn_error(400, "BAD_REQUEST", "kind must be asset, thumbnail or font");
    return false;
  }
  kind = *k;
  if (project_access(call.db, pid, call.caller.user_id) < needed) {
    error = fn_denied();
    return false;
  }
  std::string last = resource.substr(resource.rfind('/') == std::string::npos ? 0 : resource.rfind('/') + 1);
  const auto safe = safe_name(last);
  if (kind != AssetKind::thumbnail && !safe) {
    error = fn_error(400, "BAD_REQUEST", "Invalid resource ID");
    return false;
  }
  path = project_file_path(pid, kind, safe.value_or(""));
  return true;
}

Response upload_project_asset(FunctionCall& call) {
  std::vector<MultipartPart> parts;
  Response err;
  if (!parse_form(call, parts, err)) return err;
  auto text = [&](const char* name) {
    const MultipartPart* p = part(parts, name);
    return p ? p->body.substr(0, 400) : std::string();
  };
  const MultipartPart* file = part(parts, "file");
  if (!file) return fn_error(400, "BAD_REQUEST", "Missing file");
  if (file->size > call.ctx.settings.max_asset_bytes)
    return fn_error(413, "FILE_TOO_LARGE", too_large_message(file->size));
  std::string path;
  AssetKind kind;
  if (!asset_target(call, text("projectId"), text("resourceId"), text("kind"), AccessLevel::editor, path,
                    kind, err))
    return err;
  std::string mime = file->content_type;
  for (auto& ch : mime) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  mime = mime.substr(0, mime.find(';'));
  if (kind == AssetKind::thumbnail) mime = "image/jpeg";
  if (!plausible_mime(mime)) mime = kind == AssetKind::font ? "font/ttf" : "application/octet-stream";
  std::string why;
  const std::string pid = text("projectId");
  const std::string owner = project_owner(call.db, pid);
  if (!within_quota(call, owner, path, file->size, err)) return err;
  if (!store_part(call, *file, path, mime, owner, pid, why)) return fn_error(500, "STORAGE_ERROR", why);
  return json_response(200, {{"path", path}, {"sizeBytes", file->size}});
}

Response download_project_asset(FunctionCall& call) {
  Response err;
  if (!read_json_body(call, err)) return err;
  std::string path;
  AssetKind kind;
  if (!asset_target(call, string_field(call.body, "projectId"), string_field(call.body, "resourceId"),
                    string_field(call.body, "kind"), AccessLevel::viewer, path, kind, err))
    return err;
  std::string bytes, mime;
  if (!FileStore(call.ctx).read(call.db, path, bytes, mime))
    return fn_error(404, "NOT_FOUND", "File not found");
  return file_answer(bytes, mime, path.substr(path.rfind('/') + 1));
}

Response invite_member(FunctionCall& call) {
  Response err;
  if (!read_json_body(call, err)) return err;
  const std::string pid = string_field(call.body, "projectId");
  std::string identifier = string_field(call.body, "identifier");
  const std::string role =
      string_field(call.body, "role").empty() ? "viewer" : string_field(call.body, "role");
  if (!is_uuid(pid)) return fn_error(400, "BAD_REQUEST", "Invalid project ID");
  if (role != "viewer" && role != "editor")
    return fn_error(400, "BAD_REQUEST", "role must be viewer or editor");
  if (project_owner(call.db, pid) != call.caller.user_id)
    return fn_error(403, "FORBIDDEN", "Only the project owner can invite members");
  const auto b = identifier.find_first_not_of(" \t");
  identifier = b == std::string::npos ? "" : identifier.substr(b, identifier.find_last_not_of(" \t") - b + 1);
  if (identifier.empty() || identifier.size() > 254)
    return fn_error(400, "BAD_REQUEST", "An e-mail address or @username is required");
  std::string user_id;
  if (identifier[0] == '@' || identifier.find('@') == std::string::npos) {
    std::string name = identifier[0] == '@' ? identifier.substr(1) : identifier;
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto rs = call.db.query("SELECT id FROM profiles WHERE username = ?", {name});
    if (!rs.rows.empty()) user_id = cell_text(rs.rows[0][0]);
  } else if (auto user = find_user_by_email(call.db, normalize_email(identifier))) {
    user_id = user->id;
  }
  // Unknown people get the same answer as known ones: the invite never tells who has an account.
  if (!user_id.empty() && user_id != call.caller.user_id) {
    call.db.query(
        "INSERT INTO project_members (project_id, user_id, role, created_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (project_id, user_id) DO UPDATE SET role = excluded.role",
        {pid, user_id, role, now_text()});
  }
  return json_response(200, {{"success", true}, {"message", "Invite request received"}});
}

Response delete_account(FunctionCall& call) {
  Response err;
  if (!read_json_body(call, err)) return err;
  const std::string action = string_field(call.body, "action");
  if (action != "schedule" && action != "cancel")
    return fn_error(400, "BAD_REQUEST", "action must be schedule or cancel");
  if (action == "cancel") {
    call.db.query("UPDATE users SET deletion_scheduled_at = NULL, deletion_reason = NULL WHERE id = ?",
                  {call.caller.user_id});
    return json_response(200, {{"success", true}, {"message", "Account deletion cancelled"}});
  }
  const json& reason = call.body.contains("reason") ? call.body["reason"] : json();
  if (!reason.is_null() && (!reason.is_string() || reason.get<std::string>().size() > 1200))
    return fn_error(400, "BAD_REQUEST", "reason must be text of at most 300 characters");
  const int days = call.ctx.settings.account_deletion_grace_days;
  const std::string when = format_timestamp(now() + std::chrono::hours(24 * days));
  call.db.query("UPDATE users SET deletion_scheduled_at = ?, deletion_reason = ? WHERE id = ?",
                {when, reason.is_null() ? SqlValue(nullptr) : SqlValue(reason.get<std::string>()),
                 call.caller.user_id});
  return json_response(
      200, {{"success", true},
            {"scheduled_for", when},
            {"message", "Account deletion scheduled. Your account and its data will be deleted after " +
                            std::to_string(days) + (days == 1 ? " day." : " days.")}});
}

json rows_as_json(const ResultSet& rs) {
  json out = json::array();
  for (const auto& row : rs.rows) {
    json o = json::object();
    for (std::size_t i = 0; i < rs.columns.size(); ++i) {
      const auto& v = row[i];
      if (cell_is_null(v))
        o[rs.columns[i]] = nullptr;
      else if (auto n = std::get_if<std::int64_t>(&v))
        o[rs.columns[i]] = *n;
      else if (auto d = std::get_if<double>(&v))
        o[rs.columns[i]] = *d;
      else
        o[rs.columns[i]] = std::get<std::string>(v);
    }
    out.push_back(std::move(o));
  }
  return out;
}

Response export_data(FunctionCall& call) {
  const std::string& uid = call.caller.user_id;
  Connection& c = call.db;
  const auto user = find_user_by_id(c, uid);
  if (!user) return fn_error(404, "NOT_FOUND", "User not found");
  json projects =
      rows_as_json(c.query("SELECT id, name, storage_path, size_bytes, last_modified_at, visibility, "
                           "sync_mode, allow_public_edits, cover_url, "
                           "created_at, updated_at FROM projects WHERE user_id = ? ORDER BY created_at",
                           {uid}));
  for (auto& p : projects) {
    json items =
        rows_as_json(c.query("SELECT item_id, type, data, z_index, updated_at FROM project_items WHERE "
                             "project_id = ? ORDER BY z_index, id",
                             {p["id"].get<std::string>()}));
    for (auto& item : items) item["data"] = json::parse(item["data"].get<std::string>(), nullptr, false);
    p["items"] = std::move(items);
  }
  json profile = rows_as_json(
      c.query("SELECT id, email, display_name, username, avatar_url, account_visibility, storage_used_bytes, "
              "followed_public_project_ids, created_at FROM profiles WHERE id = ?",
              {uid}));
  return json_response(
      200, {{"exported_at", now_text()},
            {"user", user_json(*user)},
            {"profile", profile.empty() ? json(nullptr) : profile[0]},
            {"projects", projects},
            {"memberships",
             rows_as_json(c.query(
                 "SELECT project_id, role, created_at FROM project_members WHERE user_id = ?", {uid}))},
            {"messages", rows_as_json(c.query("SELECT id, project_id, message_text, created_at FROM "
                                              "project_messages WHERE user_id = ? ORDER BY created_at",
                                              {uid}))}});
}

}  // namespace

RequestPlan plan_function(AppContext& ctx, const Request& head, const std::string& name) {
  RequestPlan plan;
  plan.body_limit = ctx.settings.max_auth_body_bytes;
  if (head.method != "POST") return plan;
  const Caller caller = identify_caller(ctx, head);
  Connection& db = ctx.db->connection();
  if (!caller.signed_in() || !session_exists(db, caller.session_id)) {
    plan.answer = fn_error(401, "UNAUTHORIZED", "Unauthorized: invalid or expired session");
    return plan;
  }
  constexpr std::uint64_t kFraming = 1u << 20;  // multipart framing and the small fields
  if (name == "upload-project-asset") {
    plan.body_limit = ctx.settings.max_asset_bytes + kFraming;
    plan.body_to_file = true;
  } else if (name == "upload-project") {
    plan.body_limit = ctx.settings.max_archive_bytes + kFraming;
    plan.body_to_file = true;
    // Refused at once when even replacing the largest stored file could not make room; the
    // exact check runs once the file name is known.
    std::uint64_t length = 0;
    const std::string& text = head.header("content-length");
    if (!text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos)
      length = std::stoull(text);
    const auto usage = FileStore::usage(db, caller.user_id);
    const std::uint64_t quota = ctx.settings.storage_quota_bytes;
    const std::uint64_t room = (usage.used < quota ? quota - usage.used : 0) + usage.largest + kFraming;
    if (length > room)
      plan.answer = quota_error(ctx, length > kFraming ? length - kFraming : length, usage.used, true);
  }
  return plan;
}

Response handle_function(AppContext& ctx, const Request& req, const std::string& name) {
  using Body = Response (*)(FunctionCall&);
  static const std::pair<const char*, Body> table[] = {
      {"upload-project", upload_project},
      {"download-project", download_project},
      {"delete-project-storage", delete_project_storage},
      {"upload-project-asset", upload_project_asset},
      {"download-project-asset", download_project_asset},
      {"invite-member", invite_member},
      {"delete-account", delete_account},
      {"export-data", export_data},
  };
  Body body = nullptr;
  for (const auto& [n, b] : table)
    if (name == n) body = b;
  if (!body) return fn_error(404, "NOT_FOUND", "Function not found");
  if (req.method != "POST") return fn_error(405, "METHOD_NOT_ALLOWED", "Use POST");
  const Caller caller = identify_caller(ctx, req);
  Connection& db = ctx.db->connection();
  if (!caller.signed_in()) return fn_error(401, "UNAUTHORIZED", "Unauthorized: invalid or expired session");
  FunctionCall call{ctx, req, caller, db, json()};
  try {
    return body(call);
  } catch (const DbError& e) {
    if (e.sqlstate == "40001") return fn_error(503, "BUSY", "The server is busy, try again");
    throw;
  }
}

}  // namespace pinwhirl::server
