/*
 * Sets the time of the next poll from how the wait has gone so far, and supplies the steady-clock
 * implementation of WaitClock.
 */
#include "vtr/poll_pacing.h"

#include <algorithm>
#include <thread>

namespace VTR {
namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void sleep_for(Clock::duration pause) const override { std::this_thread::sleep_for(pause); }
};

}  // namespace

const WaitClock& WaitClock::steady() {
  static const SteadyWaitClock clock;
  return clock;
}

// Spacing doubles up to kShortSpacing, then follows the time waited so far, within bounds. It
// counts from the poll's start, so a slow exchange shortens the pause.
void PollPacing::not_ready(Clock::time_point started) {
  if (spacing_ < kShortSpacing) {
    spacing_ = spacing_.count() == 0 ? Clock::duration(kFirstSpacing)
                                     : std::min<Clock::duration>(2 * spacing_, kShortSpacing);
  } else {
    spacing_ = std::clamp<Clock::duration>((started - waiting_since_) / kWaitPerSpacing,
                                           kShortSpacing, kLongestSpacing);
  }
  next_poll_ = started + spacing_;
}

}  // namespace VTR
