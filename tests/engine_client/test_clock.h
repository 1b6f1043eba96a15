#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "vtr/poll_pacing.h"

namespace vtr_test {

// A clock of the test's own: pauses move it at once and note their length,
// and the test moves it by the time that work it stands in for would take.
// Safe to read and move from several threads.
class TestClock final : public VTR::WaitClock {
 public:
  using Duration = Clock::duration;

  Clock::time_point now() const override { return start_ + Duration(ticks_.load()); }
  void sleep_for(Duration pause) const override {
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(pause);
    }
    advance(pause);
  }
  void advance(Duration by) const { ticks_ += by.count(); }
  // Time since the clock was made.
  Duration elapsed() const { return Duration(ticks_.load()); }
  std::vector<Duration> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  const Clock::time_point start_ = Clock::now();
  mutable std::atomic<Duration::rep> ticks_{0};
  mutable std::mutex mutex_;
  mutable std::vector<Duration> pauses_;
};

}  // namespace vtr_test
