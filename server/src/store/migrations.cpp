/*
 * Builds and upgrades the schema from a list of numbered steps. migrate() looks up the highest
 * version recorded in schema_migrations, then runs the steps above it in list order, so a database
 * that is already up to date runs none. The SQL text is shared between engines: each statement
 * goes through the dialect's schema(), which puts in the engine's own auto-id column. A step's
 * statements and its version row are committed together.
 */
#include "store/migrations.h"

#include <vector>

#include "util/clock.h"

namespace pinwhirl::server {

namespace {

// A step counts as applied once its version is recorded, so editing a step that has already run
// somewhere changes new databases and leaves the existing ones as they were. Further schema
// changes belong in a new step.
struct Migration {
  int version;
  // One SQL statement per entry: the SQLite connection compiles the first statement of a string
  // and ignores the rest. Order matters too, since an index needs its table and Postgres refuses a
  // REFERENCES to a table that does not exist yet.
  std::vector<const char*> statements;
};

// Timestamps are ISO text written by the server's clock (never the engine's), so row times
// and get_server_time agree. Booleans are 0/1 integers; JSON values are text.
const std::vector<Migration>& migrations() {
  // Keep versions positive and ascending: with 3 listed before 2, migrate() would run 3 and then
  // skip 2 as already reached. Deleting a users row cascades to its sessions and their refresh
  // tokens, its codes, profile, memberships, messages and projects, and from a project to its
  // items, members, messages and fonts. stored_files has no foreign keys, so its rows stay until
  // deleted by a statement of their own. In SQLite the cascades work because each connection turns
  // foreign_keys on.
  static const std::vector<Migration> all = {
      {1,
       {
           R"(CREATE TABLE users (
                id TEXT PRIMARY KEY,
                email TEXT NOT NULL UNIQUE,
                password_hash TEXT,
                provider TEXT NOT NULL DEFAULT 'email',
                email_confirmed_at TEXT,
                confirmation_token_hash TEXT,
                confirmation_sent_at TEXT,
                user_metadata TEXT NOT NULL DEFAULT '{}',
                last_sign_in_at TEXT,
                deletion_scheduled_at TEXT,
                deletion_reason TEXT,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL))",
           R"(CREATE TABLE auth_sessions (
                id TEXT PRIMARY KEY,
                user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                created_at TEXT NOT NULL))",
           "CREATE INDEX auth_sessions_user ON auth_sessions(user_id)",
           R"(CREATE TABLE refresh_tokens (
                token_hash TEXT PRIMARY KEY,
                session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
                replaced_by TEXT,
                revoked_at TEXT,
                created_at TEXT NOT NULL))",
           "CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id)",
           R"(CREATE TABLE auth_codes (
                code_hash TEXT PRIMARY KEY,
                user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                code_challenge TEXT,
                expires_at TEXT NOT NULL))",
           R"(CREATE TABLE profiles (
                id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
                email TEXT,
                display_name TEXT,
                username TEXT UNIQUE,
                avatar_url TEXT,
                avatar_updated_at TEXT,
                username_changed_at TEXT,
                account_visibility TEXT NOT NULL DEFAULT 'public'
                  CHECK (account_visibility IN ('public', 'private')),
                storage_used_bytes INTEGER NOT NULL DEFAULT 0,
                followed_public_project_ids TEXT NOT NULL DEFAULT '[]',
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL))",
           R"(CREATE TABLE projects (
                id TEXT PRIMARY KEY,
                user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                name TEXT NOT NULL DEFAULT 'Untitled',
                storage_path TEXT UNIQUE,
                size_bytes INTEGER NOT NULL DEFAULT 0,
                last_modified_at TEXT,
                visibility TEXT NOT NULL DEFAULT 'private' CHECK (visibility IN ('private', 'team', 'public')),
                sync_mode TEXT NOT NULL DEFAULT 'simple' CHECK (sync_mode IN ('simple', 'collaborative')),
                allow_public_edits INTEGER NOT NULL DEFAULT 0,
                cover_url TEXT,
                thumbnail_updated_at TEXT,
                content_version INTEGER NOT NULL DEFAULT 0,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL))",
           "CREATE INDEX projects_owner ON projects(user_id, last_modified_at)",
           R"(CREATE TABLE project_members (
                project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
                user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                role TEXT NOT NULL DEFAULT 'viewer' CHECK (role IN ('viewer', 'editor')),
                created_at TEXT NOT NULL,
                PRIMARY KEY (project_id, user_id)))",
           "CREATE INDEX project_members_user ON project_members(user_id)",
           R"(CREATE TABLE project_items (
                id {{AUTO_ID}},
                project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
                item_id TEXT NOT NULL,
                type TEXT NOT NULL,
                data TEXT NOT NULL DEFAULT '{}',
                z_index REAL NOT NULL DEFAULT 0,
                updated_by TEXT,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL,
                last_modified_at TEXT NOT NULL,
                UNIQUE (project_id, item_id)))",
           "CREATE INDEX project_items_order ON project_items(project_id, z_index, id)",
           R"(CREATE TABLE project_messages (
                id TEXT PRIMARY KEY,
                project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
                user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                message_text TEXT NOT NULL,
                created_at TEXT NOT NULL))",
           "CREATE INDEX project_messages_recent ON project_messages(project_id, created_at)",
           R"(CREATE TABLE project_fonts (
                id TEXT PRIMARY KEY,
                project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
                storage_path TEXT NOT NULL,
                font_family TEXT NOT NULL,
                original_name TEXT,
                mime_type TEXT,
                file_size_bytes INTEGER NOT NULL DEFAULT 0,
                created_by TEXT,
                created_at TEXT NOT NULL,
                UNIQUE (project_id, storage_path)))",
           R"(CREATE TABLE stored_files (
                path TEXT PRIMARY KEY,
                owner_id TEXT NOT NULL,
                project_id TEXT,
                mime_type TEXT NOT NULL,
                size_bytes INTEGER NOT NULL,
                updated_at TEXT NOT NULL))",
           "CREATE INDEX stored_files_project ON stored_files(project_id)",
       }},
  };
  return all;
}

}  // namespace

int migrate(Database& db) {
  Connection& c = db.connection();
  // Must come before the SELECT below, which would fail on a new database.
  c.query(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
  int current = 0;
  const auto rs = c.query("SELECT MAX(version) FROM schema_migrations");
  // MAX over an empty table gives one row holding NULL, so a new database stays at 0 and starts
  // with step 1.
  if (!rs.rows.empty() && !cell_is_null(rs.rows[0][0])) current = static_cast<int>(cell_int(rs.rows[0][0]));
  for (const auto& m : migrations()) {
    if (m.version <= current) continue;
    // Holds the write turn for the whole step. If a statement throws, the destructor rolls back
    // the tables made so far, so a retry does not trip over a users table that already exists.
    // Earlier steps stay committed, and the next run resumes at the failed one.
    WriteTransaction tx(c);
    for (const char* sql : m.statements) c.query(db.dialect().schema(sql));
    // Written in the same transaction as the tables, so a version is on record exactly when its
    // schema is in place.
    c.query("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
            {static_cast<std::int64_t>(m.version), now_text()});
    tx.commit();
    current = m.version;
  }
  return current;
}

}  // namespace pinwhirl::server
