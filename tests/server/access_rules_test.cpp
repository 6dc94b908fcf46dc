/*
 * Tests who may read, edit or own a project against a real SQLite file with the migrated schema.
 * The fixture stores the same members on four kinds of project, and the tests ask for the level
 * through project_access() and through the SQL conditions used inside queries. Both routes have to
 * agree, since a difference would let a list show what a direct lookup refuses, or the reverse.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "access/project_access.h"
#include "store/migrations.h"
#include "store/sqlite_database.h"
#include "util/clock.h"

using namespace pinwhirl::server;

namespace {

class AccessRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side off each other's database file.
    path_ = (std::filesystem::temp_directory_path() /
             ("pinwhirl-access-" + std::to_string(::getpid()) + ".sqlite3"))
                .string();
    // A file left by an earlier run with the same process id would make the inserts below collide.
    std::filesystem::remove(path_);
    db_ = std::make_unique<SqliteDatabase>(path_, "NORMAL");
    migrate(*db_);
    auto& c = db_->connection();
    const std::string t = now_text();
    // "oddrole" and "stranger" get a user row but no membership.
    for (const char* u : {"owner", "editor", "viewer", "oddrole", "stranger"})
      c.query("INSERT INTO users (id, email, created_at, updated_at) VALUES (?, ?, ?, ?)",
              {u, std::string(u) + "@x.test", t, t});
    for (const char* p : {"private", "team", "public", "public-edit"}) {
      // "public-edit" is only a project id: its visibility is "public", and the flag
      // allow_public_edits sets it apart.
      const std::string vis = std::string(p) == "public-edit" ? "public" : p;
      c.query(
          "INSERT INTO projects (id, user_id, visibility, allow_public_edits, created_at, updated_at) VALUES "
          "(?, 'owner', ?, ?, ?, ?)",
          {p, vis, std::int64_t{std::string(p) == "public-edit"}, t, t});
      // The owner gets no member row; ownership comes from projects.user_id alone.
      c.query(
          "INSERT INTO project_members (project_id, user_id, role, created_at) VALUES (?, 'editor', "
          "'editor', ?)",
          {p, t});
      c.query(
          "INSERT INTO project_members (project_id, user_id, role, created_at) VALUES (?, 'viewer', "
          "'viewer', ?)",
          {p, t});
    }
  }
  void TearDown() override {
    // The database has to be closed before its files are deleted; "-wal" and "-shm" are the side
    // files SQLite keeps in WAL mode.
    db_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  }
  std::string path_;
  std::unique_ptr<SqliteDatabase> db_;
};

TEST_F(AccessRules, EveryRoleOnEveryKindOfProject) {
  using A = AccessLevel;
  struct Case {
    const char* project;
    const char* user;
    A expected;
  };
  // Public access can raise a member's level: "viewer" becomes an editor on "public-edit". An
  // empty user id gets nothing, even there.
  const Case cases[] = {
      {"private", "owner", A::owner},
      {"private", "editor", A::editor},
      {"private", "viewer", A::viewer},
      {"private", "stranger", A::none},
      {"private", "", A::none},
      {"team", "stranger", A::none},
      {"public", "stranger", A::viewer},
      {"public", "viewer", A::viewer},
      {"public", "editor", A::editor},
      {"public-edit", "stranger", A::editor},
      {"public-edit", "viewer", A::editor},
      {"public-edit", "", A::none},
      {"missing", "owner", A::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project_access(db_->connection(), c.project, c.user), c.expected)
        << c.project << " / " << c.user;
}

TEST_F(AccessRules, SqlConditionsAgreeWithTheLevels) {
  auto& c = db_->connection();
  for (const char* user : {"owner", "editor", "viewer", "stranger"}) {
    for (const char* project : {"private", "team", "public", "public-edit"}) {
      const AccessLevel level = project_access(c, project, user);
      // Runs a condition as part of a query on one project. The project id goes to the front of
      // the parameters because its placeholder stands before those in cond.sql.
      auto check = [&](const SqlCondition& cond) {
        SqlParams params = cond.params;
        params.insert(params.begin(), std::string(project));
        return !c.query("SELECT 1 FROM projects WHERE id = ? AND " + cond.sql, params).rows.empty();
      };
      // The comparisons rely on AccessLevel being ordered from none through viewer and editor to
      // owner.
      EXPECT_EQ(check(can_read_project("id", user)), level >= AccessLevel::viewer) << user << "/" << project;
      EXPECT_EQ(check(can_edit_project("id", user)), level >= AccessLevel::editor) << user << "/" << project;
      EXPECT_EQ(check(owns_project("id", user)), level == AccessLevel::owner) << user << "/" << project;
    }
  }
}

TEST_F(AccessRules, UnknownMemberRolesCannotBeStored) {
  auto& c = db_->connection();
  // The user and the project both exist and have no member row together, which leaves the role
  // 'admin' as the reason for the error.
  EXPECT_THROW(c.query("INSERT INTO project_members (project_id, user_id, role, created_at) VALUES ('team', "
                       "'oddrole', 'admin', 'x')"),
               DbError);
}

}  // namespace
