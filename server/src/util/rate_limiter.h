#pragma once
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pinwhirl::server {

// Sliding-window counter per key (an address, a user id). Thread-safe.
class RateLimiter {
 public:
  RateLimiter(int limit, std::chrono::milliseconds window) : limit_(limit), window_(window) {}

  // True while the key has fewer than `limit` events inside the window.
  bool allowed(const std::string& key);
  void record(const std::string& key);
  // allowed() and record() in one step: records only when allowed.
  bool try_acquire(const std::string& key);

 private:
  using Clock = std::chrono::steady_clock;
  void prune(std::deque<Clock::time_point>& events, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  int limit_;
  std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
  Clock::time_point last_sweep_{};
};

}  // namespace pinwhirl::server
