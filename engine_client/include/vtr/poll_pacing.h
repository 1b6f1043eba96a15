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
// start to start: 1, 2, then 3 ms, and once the call has waited 45 ms a
// fifteenth of the time it has waited, up to kLongestSpacing. Every poll
// costs the host a few context switches however quickly the engine answers,
// so a job of 500 ms is polled 77 times instead of 166. A result is seen on
// average half a spacing after it is ready: a job of 100 ms ends while the
// spacing is below 7 ms, which delays its frame by 2 ms over the 3 ms
// spacing, and no spacing by more than (8 - 3) / 2 ms. An answer the engine
// held at least that long costs no pause at all, so an engine that holds
// polls is polled back to back.
class PollPacing {
 public:
  using Clock = WaitClock::Clock;

  static constexpr std::chrono::milliseconds kFirstSpacing{1};
  static constexpr std::chrono::milliseconds kShortSpacing{3};
  static constexpr std::chrono::milliseconds kLongestSpacing{8};
  // The spacing grows to 1 / kWaitPerSpacing of the time waited.
  static constexpr int kWaitPerSpacing = 15;

  // For a call queued at `waiting_since`.
  explicit PollPacing(Clock::time_point waiting_since) : waiting_since_(waiting_since) {}

  // The poll that started at `started` was answered "not ready".
  void not_ready(Clock::time_point started);
  // The earliest start of the next poll: any time before the first answer.
  Clock::time_point next_poll() const { return next_poll_; }

 private:
  Clock::time_point waiting_since_;
  Clock::duration spacing_{0};
  Clock::time_point next_poll_{};
};

}  // namespace VTR
