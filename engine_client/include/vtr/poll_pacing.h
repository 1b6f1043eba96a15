#pragma once

#include <chrono>

namespace VTR {

// The time a waiting call reads and the pauses it takes: the steady clock
// and real sleeps, unless a test hands in a clock of its own.
class WaitClock {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~WaitClock() = default;
  virtual Clock::time_point now() const = 0;
  virtual void sleep_for(Clock::duration pause) const = 0;

  static const WaitClock& steady();
};

// When the next poll of a queued call may start. An engine that answers
// "not ready" at once would otherwise be polled as fast as the loopback
// allows, burning a core of the host's for nothing while the frame waits.
// After each "not ready" answer the polls are spaced a little further apart,
// start to start, up to a few milliseconds, which adds at most that much to
// a frame. An answer the engine held at least that long costs no pause at
// all, so an engine that holds polls is polled back to back.
class PollPacing {
 public:
  using Clock = WaitClock::Clock;

  static constexpr std::chrono::milliseconds kFirstSpacing{1};
  static constexpr std::chrono::milliseconds kLongestSpacing{3};

  // The poll that started at `started` was answered "not ready".
  void not_ready(Clock::time_point started);
  // The earliest start of the next poll: any time before the first answer.
  Clock::time_point next_poll() const { return next_poll_; }

 private:
  std::chrono::milliseconds spacing_{0};
  Clock::time_point next_poll_{};
};

}  // namespace VTR
