#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_context.h"

namespace pinwhirl::server {

// Removes every account whose scheduled deletion date has passed: its projects with their
// items, members, chat, fonts and files, its archives, its memberships elsewhere, its profile
// and its sessions. Returns how many accounts went.
int purge_due_accounts(AppContext& ctx);

// Runs purge_due_accounts every `interval` on a thread of its own, until destroyed.
class PurgeJob {
 public:
  PurgeJob(AppContext& ctx, std::chrono::seconds interval);
  ~PurgeJob();
  PurgeJob(const PurgeJob&) = delete;
  PurgeJob& operator=(const PurgeJob&) = delete;

 private:
  void loop();

  AppContext& ctx_;
  std::chrono::seconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pinwhirl::server
