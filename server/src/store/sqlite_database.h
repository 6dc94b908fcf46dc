#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/write_gate.h"

namespace pinwhirl::server {

// SQLite in WAL mode: one connection per thread. Readers run side by side; writers of this
// process queue on a shared WriteGate in arrival order (the busy timeout only covers other
// processes on the same file).
class SqliteDatabase : public Database {
 public:
  SqliteDatabase(std::string path, std::string synchronous);
  ~SqliteDatabase() override;
  Connection& connection() override;
  const SqlDialect& dialect() const override { return dialect_; }

 private:
  std::uint64_t id_;
  std::string path_;
  std::string synchronous_;
  SqliteDialect dialect_;
  WriteGate writers_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> all_;
};

}  // namespace pinwhirl::server
