#include "store/sqlite_database.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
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

}  // namespace

// One SQLite connection and its statement cache; no locking of its own.
class RawConnection {
 public:
  RawConnection(const std::string& path, const std::string& synchronous) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("58000", "cannot open database: " + msg);
    }
    sqlite3_busy_timeout(db_, 15000);
    sqlite3_extended_result_codes(db_, 1);
    run("PRAGMA journal_mode=WAL", {});
    run("PRAGMA foreign_keys=ON", {});
    run("PRAGMA synchronous=" + synchronous, {});
  }
  ~RawConnection() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool read_only(const std::string& sql) { return sqlite3_stmt_readonly(prepare(sql)) != 0; }
  bool in_transaction() const { return !sqlite3_get_autocommit(db_); }

  ResultSet run(const std::string& sql, const SqlParams& params) {
    sqlite3_stmt* stmt = prepare(sql);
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

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Every write of the process goes through one writing connection, one turn at a time (the
// gate). A turn is one request's transaction, kept as a savepoint inside a transaction that
// several turns share: while one batch is being made durable, the next writers queue at the
// gate, and the last of them commits all their turns with one fsync. Each turn's commit()
// returns only once its batch is durable; a turn that fails rolls back to its savepoint and
// leaves the others in place.
struct SqliteWriter {
  static constexpr int kMaxBatch = 64;

  WriteGate gate;
  std::unique_ptr<RawConnection> conn;
  std::string begin_sql;
  bool group_commit = true;
  // Changed only by the gate holder.
  bool open = false;  // the shared transaction has begun
  int members = 0;    // turns committed into it so far
  std::uint64_t batch = 1;
  // Published to the turns waiting for their batch.
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::uint64_t finished = 0;
  std::deque<std::pair<std::uint64_t, std::string>> failures;  // recent failed batches

  void publish(std::uint64_t b, const std::string& failure) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = b;
      if (!failure.empty()) {
        failures.emplace_back(b, failure);
        if (failures.size() > 64) failures.pop_front();
      }
    }
    finished_cv.notify_all();
  }

  // The shared transaction is over without a commit (SQLite rolled it back on an error, or its
  // savepoint could not be undone): the turns in it fail together, none was answered yet.
  void abandon_batch(const std::string& why) {
    if (conn->in_transaction()) {
      try {
        conn->run("ROLLBACK", {});
      } catch (...) {
      }
    }
    open = false;
    if (members > 0) publish(batch, why);
    members = 0;
    ++batch;
  }

  // Ends the gate holder's turn: commits the batch when nobody else is queued to add to it (or
  // always, without group commit), hands the gate on, then waits for `mine` to be durable.
  void end_turn(std::uint64_t mine) {
    if (open && (!group_commit || members >= kMaxBatch || !gate.others_waiting())) {
      std::string failure;
      try {
        conn->run("COMMIT", {});
      } catch (const std::exception& e) {
        failure = std::string("commit failed: ") + e.what();
        if (conn->in_transaction()) {
          try {
            conn->run("ROLLBACK", {});
          } catch (...) {
          }
        }
      }
      open = false;
      const std::uint64_t done = batch++;
      if (members > 0) publish(done, failure);
      members = 0;
    }
    gate.release();
    if (!mine) return;
    std::unique_lock<std::mutex> lock(mutex);
    finished_cv.wait(lock, [&] { return finished >= mine; });
    for (const auto& [b, why] : failures)
      if (b == mine) throw DbError("XX000", why);
  }
};

class SqliteConnection : public Connection {
 public:
  SqliteConnection(const std::string& path, const std::string& synchronous, const SqlDialect& dialect,
                   SqliteWriter& writer)
      : own_(path, synchronous), dialect_(dialect), writer_(writer) {}

  ResultSet query(const std::string& sql, const SqlParams& params) override {
    if (in_write_) return writer_.conn->run(sql, params);
    if (own_.read_only(sql)) return own_.run(sql, params);
    // A write outside a transaction of ours is a turn of its own.
    begin_write();
    ResultSet rs;
    try {
      rs = writer_.conn->run(sql, params);
    } catch (...) {
      rollback();
      throw;
    }
    commit();
    return rs;
  }

  void begin_write() override {
    writer_.gate.acquire();
    in_write_ = true;
    try {
      if (!writer_.open) {
        writer_.conn->run(writer_.begin_sql, {});
        writer_.open = true;
        writer_.members = 0;
      }
      writer_.conn->run("SAVEPOINT request_turn", {});
    } catch (...) {
      in_write_ = false;
      writer_.end_turn(0);
      throw;
    }
  }

  void commit() override {
    if (!in_write_) return;
    try {
      writer_.conn->run("RELEASE request_turn", {});
    } catch (...) {
      rollback();
      throw;
    }
    ++writer_.members;
    const std::uint64_t mine = writer_.batch;
    in_write_ = false;
    writer_.end_turn(mine);
  }

  void rollback() override {
    if (!in_write_) return;
    in_write_ = false;
    if (writer_.open) {
      if (!writer_.conn->in_transaction()) {
        writer_.abandon_batch("the transaction was rolled back by an error in another request");
      } else {
        try {
          writer_.conn->run("ROLLBACK TO request_turn", {});
          writer_.conn->run("RELEASE request_turn", {});
        } catch (const std::exception& e) {
          writer_.abandon_batch(std::string("rollback failed: ") + e.what());
        }
      }
    }
    writer_.end_turn(0);
  }

  const SqlDialect& dialect() const override { return dialect_; }

 private:
  RawConnection own_;  // reads outside a write turn
  const SqlDialect& dialect_;
  SqliteWriter& writer_;
  bool in_write_ = false;  // between begin_write and commit/rollback: this thread holds the gate
};

namespace {

std::uint64_t next_database_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, std::string synchronous, bool group_commit)
    : id_(next_database_id()),
      path_(std::move(path)),
      synchronous_(std::move(synchronous)),
      writer_(std::make_unique<SqliteWriter>()) {
  // Fails at start, not at the first request, when the file cannot be opened.
  writer_->conn = std::make_unique<RawConnection>(path_, synchronous_);
  writer_->begin_sql = dialect_.begin_write();
  writer_->group_commit = group_commit;
}

SqliteDatabase::~SqliteDatabase() = default;

Connection& SqliteDatabase::connection() {
  // One connection per (database, thread); the map lives as long as the thread.
  // Keyed by a serial number, not the address, so a later database at the same address
  // never finds a closed connection.
  thread_local std::unordered_map<std::uint64_t, Connection*> mine;
  if (auto it = mine.find(id_); it != mine.end()) return *it->second;
  auto conn = std::make_unique<SqliteConnection>(path_, synchronous_, dialect_, *writer_);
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
