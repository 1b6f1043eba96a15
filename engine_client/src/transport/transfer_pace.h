#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace VTR::detail {

// The slowest a transfer under way may be: a working engine moves a 4K float
// frame (100 MB) at 70 MB/s or more on loopback even on its first, coldest
// exchange, and every other answer is a few kilobytes sent in one piece.
inline constexpr std::uint64_t kTransferFloor = std::uint64_t{1} << 20;  // bytes a second
// How long an answer that has begun may lag behind the floor: room for the
// pause between the headers and the body and for a busy scheduler.
inline constexpr std::chrono::milliseconds kTransferGrace{2000};

// Judges one attempt's transfer by the bytes that have moved, so that no
// pattern of bytes can hold an exchange for ever:
//  - stalled: no byte either way for the stall limit (a silent engine that
//    thinks gets this long);
//  - too slow: once the answer has begun, it arrives at less than the floor
//    on average, after the grace (a drip);
//  - past the deadline: the attempt has taken longer than the stall limit,
//    the grace, and every byte of the request and of the answer at the floor
//    rate (a drip that keeps the rest alive, a request read a byte at a time).
//    The answer counts only up to the most it may have: bytes beyond that
//    (endless trailers) buy no time.
class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds stall;
    std::uint64_t floor;  // bytes a second
    // The grace is never longer than the stall limit: a pause that long
    // would end the exchange anyway.
    std::chrono::milliseconds grace() const { return std::min(kTransferGrace, stall); }
    // The most answer bytes, headers and body, that the deadline allows for.
    std::uint64_t answer_most = UINT64_MAX;
  };

  enum class Verdict { moving, stalled, too_slow, past_deadline };

  TransferPace(Clock::time_point start, std::uint64_t request_bytes, Limits limits)
      : start_(start), last_move_(start), request_bytes_(request_bytes), limits_(limits) {}

  // The bytes moved by `now`: sent, received (the answer's headers and body
  // so far) and the body's announced size (negative when unknown).
  Verdict observe(Clock::time_point now, std::uint64_t sent, std::uint64_t received,
                  std::int64_t announced);

  // When the attempt must be over, for the answer seen so far, and how long
  // that is from its start.
  Clock::time_point deadline() const;
  Clock::duration time_allowed() const { return deadline() - start_; }
  const Limits& limits() const { return limits_; }
  // Request and answer bytes the deadline allows for.
  std::uint64_t bytes_allowed() const;

 private:
  const Clock::time_point start_;
  Clock::time_point last_move_;
  std::optional<Clock::time_point> answer_began_;
  const std::uint64_t request_bytes_;
  const Limits limits_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  std::int64_t announced_ = -1;
};

}  // namespace VTR::detail
