#include "store/sqlite_database.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <unordered_map>

namespace pinwhirl::server {

namespace {

std::string sqlstate_for(int code, const std::string& message) {
  switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
      if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) return "23505";
      if (code == SQLITE_CONSTRAINT_FOREIGNKEY) return "23503";
      if (code == SQLITE_CONSTRAINT_NOTNULL) return "23502";
      if (code == SQLITE_CONSTRAINT_CHECK) return "23514";
      return "23000";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "40001";
    case SQLITE_TOOBIG:
      return "54000";
    default:
      (void)message;
      return "XX000";
  }
}

class SqliteConnection : public Connection {
 public:
  SqliteConnection(const std::string& path, const std::string& synchronous, const SqlDialect& dialect,
                   WriteGate& writers)
      : dialect_(dialect), writers_(writers) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("58000", "cannot open database: " + msg);
    }
    sqlite3_busy_timeout(db_, 15000);
    sqlite3_extended_result_codes(db_, 1);
    query("PRAGMA journal_mode=WAL", {});
    query("PRAGMA foreign_keys=ON", {});
    query("PRAGMA synchronous=" + synchronous, {});
  }
  ~SqliteConnection() override {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  ResultSet query(const std::string& sql, const SqlParams& params) override {
    sqlite3_stmt* stmt = prepare(sql);
    // A write outside a transaction of ours takes its turn like a transaction would.
    const bool own_turn = !in_write_ && !sqlite3_stmt_readonly(stmt);
    if (own_turn) writers_.acquire();
    struct Turn {
      WriteGate* gate;
      ~Turn() {
        if (gate) gate->release();
      }
    } turn{own_turn ? &writers_ : nullptr};
    ResultSet rs;
    int index = 1;
    for (const auto& p : params) {
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(p))
        rc = sqlite3_bind_null(stmt, index);
      else if (auto i = std::get_if<std::int64_t>(&p))
        rc = sqlite3_bind_int64(stmt, index, *i);
      else if (auto d = std::get_if<double>(&p))
        rc = sqlite3_bind_double(stmt, index, *d);
      else {
        const auto& s = std::get<std::string>(p);
        rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) fail(stmt, rc);
      ++index;
    }
    const int ncol = sqlite3_column_count(stmt);
    for (int c = 0; c < ncol; ++c) rs.columns.emplace_back(sqlite3_column_name(stmt, c));
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(stmt, rc);
      std::vector<SqlValue> row;
      row.reserve(ncol);
      for (int c = 0; c < ncol; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL:
            row.emplace_back(nullptr);
            break;
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(stmt, c));
            break;
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row.emplace_back(
                std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
          }
        }
      }
      rs.rows.push_back(std::move(row));
    }
    rs.changes = sqlite3_changes(db_);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rs;
  }

  void begin_write() override {
    writers_.acquire();
    in_write_ = true;
    try {
      query(dialect_.begin_write(), {});
    } catch (...) {
      end_write();
      throw;
    }
  }
  void commit() override {
    query("COMMIT", {});
    end_write();
  }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) query("ROLLBACK", {});
    end_write();
  }
  const SqlDialect& dialect() const override { return dialect_; }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) throw DbError(sqlstate_for(rc, ""), sqlite3_errmsg(db_));
    // Generated REST queries vary a lot; keep the cache bounded.
    if (cache_.size() > 512) {
      for (auto& [s, st] : cache_) sqlite3_finalize(st);
      cache_.clear();
    }
    cache_.emplace(sql, stmt);
    return stmt;
  }

  [[noreturn]] void fail(sqlite3_stmt* stmt, int rc) {
    const std::string msg = sqlite3_errmsg(db_);
    const int ext = sqlite3_extended_errcode(db_);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    throw DbError(sqlstate_for(ext ? ext : rc, msg), msg);
  }

  void end_write() {
    if (!in_write_) return;
    in_write_ = false;
    writers_.release();
  }

  sqlite3* db_ = nullptr;
  const SqlDialect& dialect_;
  WriteGate& writers_;
  bool in_write_ = false;  // between begin_write and commit/rollback: this connection holds the gate
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

std::uint64_t next_database_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, std::string synchronous)
    : id_(next_database_id()), path_(std::move(path)), synchronous_(std::move(synchronous)) {
  connection();  // fail at start, not at the first request, when the file cannot be opened
}

SqliteDatabase::~SqliteDatabase() = default;

Connection& SqliteDatabase::connection() {
  // One connection per (database, thread); the map lives as long as the thread.
  // Keyed by a serial number, not the address, so a later database at the same address
  // never finds a closed connection.
  thread_local std::unordered_map<std::uint64_t, Connection*> mine;
  if (auto it = mine.find(id_); it != mine.end()) return *it->second;
  auto conn = std::make_unique<SqliteConnection>(path_, synchronous_, dialect_, writers_);
  Connection* raw = conn.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back(std::move(conn));
  }
  mine[id_] = raw;
  return *raw;
}

int ResultSet::column_index(const std::string& name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

std::string cell_text(const SqlValue& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
  return "";
}

std::int64_t cell_int(const SqlValue& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto s = std::get_if<std::string>(&v)) {
    try {
      return std::stoll(*s);
    } catch (...) {
    }
  }
  return 0;
}

bool cell_is_null(const SqlValue& v) { return std::holds_alternative<std::nullptr_t>(v); }

}  // namespace pinwhirl::server
