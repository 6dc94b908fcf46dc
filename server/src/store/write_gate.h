#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pinwhirl::server {

// One writer at a time, served in arrival order. SQLite allows a single writer; when several
// threads of this process race for its lock, the losers sleep in its busy handler with growing
// back-off (up to 100 ms a nap) and a request can lose many rounds in a row. Queueing writers
// here first hands the lock over the moment it is free, first come first served.
class WriteGate {
 public:
  void acquire();
  void release();
  // Whether anyone besides the holder is queued for a turn.
  bool others_waiting();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace pinwhirl::server
