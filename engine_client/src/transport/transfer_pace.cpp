/*
 * Turns running byte totals into a verdict on one attempt. Each observation first updates the
 * stored totals and times, then tests for silence, a low average rate and the deadline, in that
 * order. The deadline is worked out afresh from those totals, so it can move later as the answer
 * grows.
 */
#include "transfer_pace.h"

#include <algorithm>

namespace VTR::detail {
namespace {

// How long `bytes` take at `floor` bytes a second.
TransferPace::Clock::duration at_floor(std::uint64_t bytes, std::uint64_t floor) {
  const double seconds = static_cast<double>(bytes) / static_cast<double>(floor);
  return std::chrono::duration_cast<TransferPace::Clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

std::uint64_t TransferPace::bytes_allowed() const {
  // With 300 bytes received and 1000 announced, 1000 count; an announced size of -1 counts as 0.
  const std::uint64_t answer = std::max<std::uint64_t>(
      received_, announced_ > 0 ? static_cast<std::uint64_t>(announced_) : 0);
  return request_bytes_ + std::min(answer, limits_.answer_most);
}

TransferPace::Clock::time_point TransferPace::deadline() const {
  return start_ + limits_.stall + limits_.grace() + at_floor(bytes_allowed(), limits_.floor);
}

TransferPace::Verdict TransferPace::observe(Clock::time_point now, std::uint64_t sent,
                                            std::uint64_t received, std::int64_t announced) {
  // Totals are compared with those of the previous call, so this must come before they are
  // overwritten below.
  if (sent != sent_ || received != received_) last_move_ = now;
  if (received > 0 && !answer_began_) answer_began_ = now;
  sent_ = sent;
  received_ = received;
  announced_ = announced;

  if (now - last_move_ >= limits_.stall) return Verdict::stalled;
  if (answer_began_) {
    // With a 2 s grace, an answer that began 5 s ago is 3 s late, so at 1 MiB a second it must
    // have brought at least 3 MiB.
    const Clock::duration late = now - *answer_began_ - limits_.grace();
    if (late > Clock::duration::zero() && at_floor(received, limits_.floor) < late) {
      return Verdict::too_slow;
    }
  }
  if (now >= deadline()) return Verdict::past_deadline;
  return Verdict::moving;
}

}  // namespace VTR::detail
