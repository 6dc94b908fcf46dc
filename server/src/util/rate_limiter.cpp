/*
 * Keeps a time-ordered queue of events per key and compares its length, after dropping expired
 * entries, with the limit. The public methods take the mutex, while prune and sweep rely on the
 * caller holding it. The mutex is not recursive, so try_acquire repeats the steps of allowed and
 * record instead of calling them.
 */
#include "util/rate_limiter.h"

namespace pinwhirl::server {

void RateLimiter::prune(std::deque<Clock::time_point>& events, Clock::time_point now) const {
  while (!events.empty() && now - events.front() >= window_) events.pop_front();
}

void RateLimiter::sweep(Clock::time_point now) {
  // Forget idle keys now and then so a stream of one-off addresses cannot grow the map forever.
  if (now - last_sweep_ < window_) return;
  last_sweep_ = now;
  for (auto it = events_.begin(); it != events_.end();) {
    prune(it->second, now);
    it = it->second.empty() ? events_.erase(it) : std::next(it);
  }
}

bool RateLimiter::allowed(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  sweep(now);
  auto it = events_.find(key);
  // An unknown key is answered without creating an entry for it.
  if (it == events_.end()) return limit_ > 0;
  prune(it->second, now);
  return static_cast<int>(it->second.size()) < limit_;
}

void RateLimiter::record(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_[key].push_back(Clock::now());
}

bool RateLimiter::try_acquire(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  sweep(now);
  auto& events = events_[key];
  prune(events, now);
  // A refused attempt is not recorded, so retrying does not prolong the wait.
  if (static_cast<int>(events.size()) >= limit_) return false;
  events.push_back(now);
  return true;
}

}  // namespace pinwhirl::server
