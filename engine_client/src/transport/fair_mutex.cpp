/*
 * Grants the lock in order of arrival: each caller draws a ticket and waits until serving_ reaches
 * it. Callers that stop waiting leave their ticket in left_queue_, and pass_turn steps over it.
 */
#include "vtr/fair_mutex.h"

#include <optional>

#include "turn_wait.h"

namespace VTR {

void FairMutex::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_changed_.wait(guard, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    pass_turn();
  }
  // Wakes everyone, because a single wake-up could reach a thread whose ticket is not next.
  turn_changed_.notify_all();
}

// Needs mutex_ held. With serving_ at 4 and tickets 5 and 6 abandoned, it ends at 7.
void FairMutex::pass_turn() {
  ++serving_;
  for (auto it = left_queue_.find(serving_); it != left_queue_.end();
       it = left_queue_.find(serving_)) {
    left_queue_.erase(it);
    ++serving_;
  }
}

FairMutex::Wait FairMutex::lock_until(Clock::time_point deadline,
                                      const std::function<bool()>& give_up,
                                      std::chrono::milliseconds check_every) {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // Leaves the queue; when the turn came meanwhile it is passed on at once.
  const auto leave = [&] {
    if (serving_ == ticket) {
      pass_turn();
      guard.unlock();
      turn_changed_.notify_all();
    } else {
      left_queue_.insert(ticket);
    }
  };
  // A turn that is already here is taken even when the deadline has passed.
  while (serving_ != ticket) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      leave();
      return Wait::timed_out;
    }
    const auto my_turn = [&] { return serving_ == ticket; };
    const std::optional<Clock::time_point> wake =
        detail::turn_wake_time(now, deadline, static_cast<bool>(give_up), check_every);
    if (!wake) {
      turn_changed_.wait(guard, my_turn);
      break;
    }
    if (turn_changed_.wait_until(guard, *wake, my_turn)) break;
    if (!give_up) continue;
    // give_up runs unlocked so others can lock and unlock meanwhile; the turn may arrive during
    // the call, which leave handles.
    guard.unlock();
    bool stop = false;
    try {
      stop = give_up();
    } catch (...) {
      guard.lock();
      leave();
      throw;
    }
    guard.lock();
    if (stop) {
      leave();
      return Wait::gave_up;
    }
  }
  return Wait::locked;
}

}  // namespace VTR
