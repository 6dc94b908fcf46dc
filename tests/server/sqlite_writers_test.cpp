#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/sqlite_database.h"

using namespace pinwhirl::server;

namespace {

// Many threads writing at once, in transactions and single statements, some transactions
// failing half-way: every committed write lands, no failed one does (a failing turn rolls back
// alone, though it shares its batch with others), a write is committed by the time commit()
// returns, and nobody is refused as busy or left waiting for a turn that never comes.
TEST(SqliteWriters, ConcurrentWritersAllLandAndFailuresRollBack) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("pinwhirl-writers-" + std::to_string(::getpid()) + ".sqlite3"))
                               .string();
  for (const bool group_commit : {true, false}) {
    SCOPED_TRACE(group_commit ? "group commit" : "one commit per turn");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    SqliteDatabase db(path, "NORMAL", group_commit);
    db.connection().query("CREATE TABLE t (thread INTEGER, n INTEGER, how TEXT)");
    constexpr int kThreads = 8, kRounds = 40;
    std::atomic<int> errors{0}, unseen{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        Connection& c = db.connection();
        for (int n = 0; n < kRounds; ++n) {
          try {
            if (n % 3 == 0) {
              c.query("INSERT INTO t VALUES (?, ?, 'single')", {std::int64_t{i}, std::int64_t{n}});
            } else {
              WriteTransaction tx(c);
              c.query("INSERT INTO t VALUES (?, ?, 'tx')", {std::int64_t{i}, std::int64_t{n}});
              if (n % 3 == 2) throw std::runtime_error("abandoned");
              tx.commit();
            }
            // Once commit() has returned, the batch holding the write is committed: this
            // thread's own reading connection sees it at once.
            if (c.query("SELECT 1 FROM t WHERE thread = ? AND n = ?", {std::int64_t{i}, std::int64_t{n}})
                    .rows.empty())
              ++unseen;
          } catch (const std::runtime_error& e) {
            if (std::string(e.what()) != "abandoned") ++errors;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(unseen.load(), 0);
    const auto rs = db.connection().query("SELECT how, COUNT(*) FROM t GROUP BY how ORDER BY how");
    ASSERT_EQ(rs.rows.size(), 2u);
    EXPECT_EQ(cell_text(rs.rows[0][0]), "single");
    EXPECT_EQ(cell_int(rs.rows[0][1]), kThreads * 14);
    EXPECT_EQ(cell_text(rs.rows[1][0]), "tx");
    EXPECT_EQ(cell_int(rs.rows[1][1]), kThreads * 13);
  }
  std::filesystem::remove(path);
}

}  // namespace
