/*
 * Holds the lock on the main thread while other threads queue behind it, then releases it and
 * checks who gets it and how each wait ended. The order of the queue rests on queued(), which
 * pauses after each start. Results written by a waiter are read after its join, except for
 * atomics.
 */
#include "vtr/fair_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "turn_wait.h"

namespace VTR {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts a thread that queues for the lock, and waits until it surely has.
template <typename F>
std::thread queued(F&& body) {
  std::thread t(std::forward<F>(body));
  // A pause, not a handshake: successive calls queue in order because each thread has this long to
  // reach the lock.
  std::this_thread::sleep_for(50ms);
  return t;
}

TEST(FairMutex, HandsTheLockOverInArrivalOrder) {
  FairMutex lock;
  std::vector<int> order;
  lock.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(queued([&, i] {
      // The lock under test is also what protects the vector.
      std::lock_guard guard(lock);
      order.push_back(i);
    }));
  }
  // The holder leaves and at once queues again: it comes last.
  lock.unlock();
  // Four waiters are already queued, so this is the fifth place. A mutex without a queue could
  // hand the lock straight back and put 99 first.
  lock.lock();
  order.push_back(99);
  lock.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 99}));
}

TEST(FairMutex, AWaiterThatLeavesTheQueuePassesItsTurnOn) {
  FairMutex lock;
  lock.lock();
  std::atomic<int> asked{0};
  FairMutex::Wait gave_up_result{};
  FairMutex::Wait timed_out_result{};
  std::thread giving_up = queued([&] {
    // With no deadline, only the callback can end this wait: it is asked every 20 ms and says yes
    // the third time. The exact count below shows that it is not asked again.
    gave_up_result = lock.lock_until(
        Clock::time_point::max(), [&] { return ++asked >= 3; }, 20ms);
  });
  std::thread timing_out =
      queued([&] { timed_out_result = lock.lock_until(Clock::now() + 100ms, {}, 20ms); });
  std::atomic<bool> last_got_it{false};
  std::thread last = queued([&] {
    std::lock_guard guard(lock);
    last_got_it = true;
  });
  // Both leave while the lock is still held, so the last waiter stays blocked behind two abandoned
  // places.
  giving_up.join();
  timing_out.join();
  EXPECT_EQ(gave_up_result, FairMutex::Wait::gave_up);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(timed_out_result, FairMutex::Wait::timed_out);
  EXPECT_FALSE(last_got_it);
  lock.unlock();  // skips both tickets that left
  last.join();
  EXPECT_TRUE(last_got_it);
}

TEST(FairMutex, AGiveUpThatThrowsLeavesTheQueue) {
  FairMutex lock;
  lock.lock();
  std::thread thrower = queued([&] {
    EXPECT_THROW(lock.lock_until(
                     Clock::time_point::max(), []() -> bool { throw 1; }, 10ms),
                 int);
  });
  thrower.join();
  lock.unlock();
  // If the thrower's place were still in the queue, this would wait for a turn nobody takes and
  // time out after a second.
  EXPECT_EQ(lock.lock_until(Clock::now() + 1s, {}, 10ms), FairMutex::Wait::locked);
  lock.unlock();
}

TEST(FairMutex, AWaitWithoutDeadlineOrGiveUpHasNoTimeOut) {
  // Read once, so the expected wake times can be compared exactly. The wake time is the earlier of
  // the deadline and now + 20 ms, counting only those that apply.
  const Clock::time_point now = Clock::now();
  const Clock::time_point none = Clock::time_point::max();
  const struct {
    const char* what;
    Clock::time_point deadline;
    bool asks_give_up;
    std::optional<Clock::time_point> wake;
  } cases[] = {
      // The largest time point never reaches the condition variable.
      {"neither", none, false, std::nullopt},
      {"give-up only", none, true, now + 20ms},
      {"deadline only", now + 50ms, false, now + 50ms},
      {"give-up before the deadline", now + 50ms, true, now + 20ms},
      {"deadline before the next give-up check", now + 5ms, true, now + 5ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::turn_wake_time(now, c.deadline, c.asks_give_up, 20ms), c.wake) << c.what;
  }
}

TEST(FairMutex, AWaiterWithoutDeadlineOrGiveUpGetsItsTurn) {
  FairMutex lock;
  lock.lock();
  // Starts with a value other than the expected one, so the check passes only if lock_until really
  // returned locked.
  FairMutex::Wait result = FairMutex::Wait::timed_out;
  std::thread waiter =
      queued([&] { result = lock.lock_until(Clock::time_point::max(), {}, 10ms); });
  lock.unlock();
  waiter.join();
  EXPECT_EQ(result, FairMutex::Wait::locked);
  lock.unlock();  // the waiter's turn, released on its behalf
  EXPECT_EQ(lock.lock_until(Clock::now() + 1s, {}, 10ms), FairMutex::Wait::locked);
  lock.unlock();
}

}  // namespace
}  // namespace VTR
