/*
 * A ticket lock: acquire() draws a number and sleeps until serving_ reaches it; release() moves
 * serving_ on.
 */
#include "store/write_gate.h"

namespace pinwhirl::server {

void WriteGate::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void WriteGate::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters, since notify_one could pick a thread whose ticket is not next.
  turn_.notify_all();
}

bool WriteGate::others_waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_ticket_ - serving_ > 1;
}

}  // namespace pinwhirl::server
