#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/write_gate.h"

namespace pinwhirl::server {

struct SqliteWriter;

// SQLite in WAL mode: one connection per thread for reads, side by side. Writes of this process
// take turns in arrival order on one writing connection (the busy timeout only covers other
// processes on the same file); with group commit, the turns queued while a batch is made
// durable are committed together, each answered only once its own batch is durable.
class SqliteDatabase : public Database {
 public:
  SqliteDatabase(std::string path, std::string synchronous, bool group_commit = true);
  ~SqliteDatabase() override;
  Connection& connection() override;
  const SqlDialect& dialect() const override { return dialect_; }

 private:
  std::uint64_t id_;
  std::string path_;
  std::string synchronous_;
  SqliteDialect dialect_;
  std::unique_ptr<SqliteWriter> writer_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> all_;
};

}  // namespace pinwhirl::server
