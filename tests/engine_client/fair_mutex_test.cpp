#include "vtr/fair_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace VTR {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts a thread that queues for the lock, and waits until it surely has.
template <typename F>
std::thread queued(F&& body) {
  std::thread t(std::forward<F>(body));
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
      std::lock_guard guard(lock);
      order.push_back(i);
    }));
  }
  // The holder leaves and at once queues again: it comes last.
  lock.unlock();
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
  EXPECT_EQ(lock.lock_until(Clock::now() + 1s, {}, 10ms), FairMutex::Wait::locked);
  lock.unlock();
}

}  // namespace
}  // namespace VTR
