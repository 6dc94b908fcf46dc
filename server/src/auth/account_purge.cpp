/*
 * Deletes accounts whose deletion date has passed, database rows first and files afterwards, and
 * repeats this on a background thread. Each account has its own transaction, so those already
 * purged stay purged if a later one fails. The thread sleeps on a condition variable that the
 * destructor signals.
 */
#include "auth/account_purge.h"

#include <filesystem>
#include <iostream>

#include "functions/file_store.h"
#include "util/clock.h"

namespace pinwhirl::server {

int purge_due_accounts(AppContext& ctx) {
  Connection& c = ctx.db->connection();
  const auto due =
      c.query("SELECT id FROM users WHERE deletion_scheduled_at IS NOT NULL AND deletion_scheduled_at <= ?",
              {now_text()});
  FileStore files(ctx);
  int purged = 0;
  for (const auto& row : due.rows) {
    const std::string user_id = cell_text(row[0]);
    // Read before the delete, since the project rows go with the user row while their ids are
    // still needed to remove the files.
    const auto projects = c.query("SELECT id FROM projects WHERE user_id = ?", {user_id});
    {
      WriteTransaction tx(c);
      // Checked again inside the turn: the owner may have cancelled meanwhile.
      if (c.query("SELECT 1 FROM users WHERE id = ? AND deletion_scheduled_at IS NOT NULL AND "
                  "deletion_scheduled_at <= ?",
                  {user_id, now_text()})
              .rows.empty())
        continue;
      // Sessions, profile, projects (and with them items, members, chat, fonts), memberships
      // and messages all hang off the user row.
      c.query("DELETE FROM users WHERE id = ?", {user_id});
      tx.commit();
    }
    // Files go once the rows are surely gone.
    for (const auto& p : projects.rows) files.remove_project(c, cell_text(p[0]));
    // This runs after the user row is deleted, so it finds archives only if their stored_files
    // rows outlive that row.
    const auto archives = c.query("SELECT path FROM stored_files WHERE owner_id = ?", {user_id});
    for (const auto& a : archives.rows)
      if (FileStore::is_archive_of(cell_text(a[0]), user_id)) files.remove(c, cell_text(a[0]));
    std::error_code ec;
    // remove takes away an empty folder only, and with ec a missing or non-empty one raises no
    // exception.
    std::filesystem::remove(std::filesystem::path(ctx.files_dir()) / "archives" / user_id, ec);
    ++purged;
  }
  return purged;
}

PurgeJob::PurgeJob(AppContext& ctx, std::chrono::seconds interval)
    : ctx_(ctx), interval_(interval), thread_([this] { loop(); }) {}

PurgeJob::~PurgeJob() {
  {
    // The flag changes under the mutex so that the signal cannot fall between the loop's test and
    // its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PurgeJob::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
    if (stopping_) return;
    // The purge runs unlocked, so the destructor can set the flag meanwhile; its join still waits
    // for the current round to end.
    lock.unlock();
    // An exception leaving the thread would end the process; here it is logged and the next round
    // tries again.
    try {
      if (const int n = purge_due_accounts(ctx_); n > 0)
        std::cout << "Purged " << n << " account" << (n == 1 ? "" : "s") << " past their deletion date"
                  << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "pinwhirl-server: account purge: " << e.what() << std::endl;
    }
    lock.lock();
  }
}

}  // namespace pinwhirl::server
