/*
 * Sleeps until a computed point on the monotonic clock, so setting the wall clock does not change
 * the wait.
 */
#include "orvanel/platform/sleep.h"

#include <time.h>

#include <cerrno>

namespace orvanel::platform {

void sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto total_ns = static_cast<long long>(deadline.tv_nsec) +
                        std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  // Carries whole seconds: 900'000'000 ns plus 250 ms is 1'150'000'000, so one second moves over
  // and 150'000'000 ns remain.
  deadline.tv_sec += static_cast<time_t>(total_ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(total_ns % 1'000'000'000);
  // An absolute deadline keeps an interrupted sleep from starting over.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace orvanel::platform
