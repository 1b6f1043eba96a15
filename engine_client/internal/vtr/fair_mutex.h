#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace VTR {

// A non-recursive mutex handed over in arrival order (a ticket lock). A
// thread that unlocks and locks again at once queues behind every thread
// that was already waiting, which a plain mutex does not promise: there the
// thread that just unlocked usually wins again before a sleeper wakes.
class FairMutex {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Wait { locked, gave_up, timed_out };

  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  void unlock();

  // Waits for the turn like lock(), but leaves the queue once `deadline`
  // passes (Clock::time_point::max() for none) or once `give_up`, asked
  // every `check_every` while waiting (and without any lock of this mutex
  // held), returns true. An exception from give_up leaves the queue and is
  // passed on.
  Wait lock_until(Clock::time_point deadline, const std::function<bool()>& give_up,
                  std::chrono::milliseconds check_every);

 private:
  // Passes the turn on, skipping tickets whose holders left the queue.
  void pass_turn();

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> left_queue_;
};

}  // namespace VTR
