#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "store/sql_dialect.h"

namespace pinwhirl::server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<SqlValue>> rows;
  std::int64_t changes = 0;

  bool empty() const { return rows.empty(); }
  int column_index(const std::string& name) const;
};

// Failures carry a Postgres-style SQLSTATE so callers can answer as the client expects
// (23505 unique violation, 23503 foreign key, 23514 check, 40001 busy...).
struct DbError : std::runtime_error {
  std::string sqlstate;
  DbError(std::string state, const std::string& message)
      : std::runtime_error(message), sqlstate(std::move(state)) {}
};

// One connection, used by one thread at a time. SQL is written with "?" placeholders; the
// connection's dialect rewrites them if its engine wants another form.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual ResultSet query(const std::string& sql, const SqlParams& params = {}) = 0;
  virtual void begin_write() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual const SqlDialect& dialect() const = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // A connection for the calling thread; it stays valid until the thread ends.
  virtual Connection& connection() = 0;
  virtual const SqlDialect& dialect() const = 0;
};

// Commits only when told to; rolls back otherwise (also on exceptions).
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& c) : c_(c) { c_.begin_write(); }
  ~WriteTransaction() {
    if (!done_) {
      try {
        c_.rollback();
      } catch (...) {
      }
    }
  }
  void commit() {
    c_.commit();
    done_ = true;
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

 private:
  Connection& c_;
  bool done_ = false;
};

// Convenience accessors for result cells.
std::string cell_text(const SqlValue& v);
std::int64_t cell_int(const SqlValue& v);
bool cell_is_null(const SqlValue& v);

}  // namespace pinwhirl::server
