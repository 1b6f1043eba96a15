// How long one attempt's transfer may take, judged from scripted byte counts
// at scripted times: nothing here waits.
#include "transfer_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace VTR::detail {
namespace {

using namespace std::chrono_literals;
using Clock = TransferPace::Clock;
using Verdict = TransferPace::Verdict;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The bytes that have moved by a moment of the attempt.
struct Seen {
  std::chrono::milliseconds at;
  std::uint64_t sent;
  std::uint64_t received;
  std::int64_t announced;
};

// The client's own limits: a minute of silence, a floor of 1 MiB/s after a
// grace of two seconds.
const TransferPace::Limits kLimits{60s, kTransferFloor};

Verdict verdict_of(std::uint64_t request_bytes, const std::vector<Seen>& script) {
  const Clock::time_point start = Clock::now();
  TransferPace pace(start, request_bytes, kLimits);
  Verdict last = Verdict::moving;
  for (const Seen& s : script) {
    last = pace.observe(start + s.at, s.sent, s.received, s.announced);
    if (last != Verdict::moving) break;
  }
  return last;
}

TEST(TransferPace, TheClientsOwnLimits) {
  EXPECT_EQ(kTransferFloor, MiB);
  EXPECT_EQ(kLimits.grace(), 2s);
  // A test's short stall limit shortens the grace with it.
  EXPECT_EQ((TransferPace::Limits{300ms, kTransferFloor}.grace()), 300ms);
}

TEST(TransferPace, JudgesEveryPatternOfBytes) {
  const std::uint64_t frame = 100 * MiB;  // a 4K float frame
  const struct {
    const char* what;
    std::uint64_t request;
    std::vector<Seen> script;
    Verdict verdict;
  } cases[] = {
      {"a frame each way at 70 MB/s, after 50 s of thought",
       frame,
       {{0ms, 0, 0, -1},
        {700ms, frame / 2, 0, -1},
        {1500ms, frame, 0, -1},
        {51s, frame, 200, static_cast<std::int64_t>(frame)},
        {51750ms, frame, frame / 2, static_cast<std::int64_t>(frame)},
        {52500ms, frame, frame + 200, static_cast<std::int64_t>(frame)}},
       Verdict::moving},
      {"silence for the stall limit",
       100,
       {{0ms, 100, 0, -1}, {60s, 100, 0, -1}},
       Verdict::stalled},
      {"silence one moment short of it",
       100,
       {{0ms, 100, 0, -1}, {59999ms, 100, 0, -1}},
       Verdict::moving},
      // One byte a second keeps the stall limit away for ever.
      {"a body that drips after its headers",
       100,
       {{100ms, 100, 120, MiB}, {1s, 100, 121, MiB}, {2s, 100, 122, MiB}, {3s, 100, 123, MiB}},
       Verdict::too_slow},
      {"headers that drip a line at a time",
       100,
       {{100ms, 100, 17, -1}, {1100ms, 100, 28, -1}, {2100ms, 100, 39, -1}, {3100ms, 100, 50, -1}},
       Verdict::too_slow},
      {"an answer at the floor",
       100,
       {{1s, 100, 1, -1}, {3s, 100, MiB, -1}, {5s, 100, 2 * MiB, -1}},
       Verdict::moving},
      {"an answer just under it",
       100,
       {{1s, 100, 1, -1}, {3s, 100, MiB, -1}, {5s, 100, 2 * MiB - 1000, -1}},
       Verdict::too_slow},
      {"a pause within the grace",
       100,
       {{1s, 100, 100, 2 * MiB}, {2900ms, 100, 100, 2 * MiB}, {3s, 100, 2 * MiB, 2 * MiB}},
       Verdict::moving},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_of(c.request, c.script), c.verdict) << c.what;
  }
}

TEST(TransferPace, TheDeadlineAllowsTheStallLimitTheGraceAndEveryByteAtTheFloor) {
  const Clock::time_point start = Clock::now();
  TransferPace pace(start, 8 * MiB, kLimits);
  EXPECT_EQ(pace.deadline(), start + 60s + 2s + 8s);
  // The announced answer counts in full, and what arrives beyond it too.
  pace.observe(start + 1s, 8 * MiB, 100, static_cast<std::int64_t>(16 * MiB));
  EXPECT_EQ(pace.bytes_allowed(), 24 * MiB);
  EXPECT_EQ(pace.time_allowed(), 60s + 2s + 24s);
  pace.observe(start + 2s, 8 * MiB, 20 * MiB, static_cast<std::int64_t>(16 * MiB));
  EXPECT_EQ(pace.bytes_allowed(), 28 * MiB);
  EXPECT_EQ(pace.deadline(), start + 60s + 2s + 28s);
}

// Bytes past the most an answer may have (headers, trailers without end)
// buy no time.
TEST(TransferPace, TheDeadlineCountsTheAnswerOnlyUpToItsMost) {
  const Clock::time_point start = Clock::now();
  TransferPace pace(start, MiB, {60s, kTransferFloor, 3 * MiB});
  pace.observe(start + 1s, MiB, 2 * MiB, -1);
  EXPECT_EQ(pace.bytes_allowed(), 3 * MiB);
  pace.observe(start + 2s, MiB, 40 * MiB, -1);
  EXPECT_EQ(pace.bytes_allowed(), 4 * MiB);
  pace.observe(start + 3s, MiB, 50 * MiB, static_cast<std::int64_t>(400 * MiB));
  EXPECT_EQ(pace.deadline(), start + 60s + 2s + 4s);
}

// A request read a little at a time: no stall, and no answer to be slow;
// only the deadline ends it, 60 + 2 + 8 s after the start.
TEST(TransferPace, ARequestReadTooSlowlyEndsAtTheDeadline) {
  const Clock::time_point start = Clock::now();
  TransferPace pace(start, 8 * MiB, kLimits);
  const auto sent_by = [](std::chrono::seconds t) {
    return 4 * MiB + 16384 * std::uint64_t(t.count());
  };
  for (std::chrono::seconds t = 1s; t < 70s; ++t) {
    ASSERT_EQ(pace.observe(start + t, sent_by(t), 0, -1), Verdict::moving) << t.count();
  }
  EXPECT_EQ(pace.observe(start + 70s, sent_by(70s), 0, -1), Verdict::past_deadline);
}

}  // namespace
}  // namespace VTR::detail
