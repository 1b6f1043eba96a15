/*
 * Drives iterateParallelRaw with small per-pixel routines and checks which arguments it refuses,
 * which bytes it writes and which threads do the work. It returns true for a refusal, with a
 * message on stderr, and false once every row is done, so results are read straight after the
 * call. The parameterised tests run once for each row backend, while the RowPool tests choose the
 * pool themselves. Backend and thread count are settings shared by the whole process: a test that
 * changes them has to put them back.
 */
#include "orvanel/render/parallel_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvanel/render/row_backend.h"

namespace orvanel::render {
namespace {

// Every test of the iteration runs on each row backend of the build.
class IterateParallelRaw : public ::testing::TestWithParam<RowBackend> {
 protected:
  // The old backend is noted before the switch, because TearDown runs even when the assertion here
  // fails and then needs it.
  void SetUp() override {
    default_backend_ = current_row_backend();
    ASSERT_TRUE(use_row_backend(GetParam()));
  }
  void TearDown() override {
    set_row_pool_threads(0);
    use_row_backend(default_backend_);
  }

 private:
  RowBackend default_backend_ = RowBackend::pool;
};

// GoogleTest accepts only letters, digits and underscores in the name made here, and no
// duplicates, so row_backend_name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Backends, IterateParallelRaw,
                         ::testing::ValuesIn(available_row_backends()), [](const auto& backend) {
                           return std::string(row_backend_name(backend.param));
                         });

using Px4 = RawPixel<4>;
using Px3 = RawPixel<3>;

// Writes, into the 4-byte destination pixel, the low bytes of x and y and a
// marker, so that every visited pixel says where the iteration thought it was.
int stamp(void*, std::uint32_t x, std::uint32_t y, const std::uint8_t* in, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(x);
  out[1] = static_cast<std::uint8_t>(y);
  out[2] = in[0];
  out[3] = 0xA5;
  return 0;
}

int do_nothing(void*, std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint8_t*) {
  return 0;
}

// The defaults form a call that passes the checks, so each case shows the effect of what it
// changes. Initialisers that name fields must keep the order of declaration here.
struct Call {
  PixelConverter routine = stamp;
  bool null_source = false;
  bool null_destination = false;
  std::int64_t source_pitch = 64;
  std::int64_t destination_pitch = 64;
  std::int32_t width = 4;
  std::int32_t height = 4;
};

struct RefusalCase {
  const char* name;
  Call call;
  const char* message;
};

TEST_P(IterateParallelRaw, RefusesBadArgumentsWithExactMessagesAndTouchesNothing) {
  const char* invalid = "iterateParallelRaw: Invalid parameters\n";
  // Four source pixels of 4 bytes need 16 and four destination pixels of 3 bytes need 12, so 15
  // and 11 are each one byte short. A pitch counts by its size without the sign. Null pointers and
  // empty sizes are reported first: with height -1 and pitch 1 the message is the general one. A
  // pitch message names both pitches even if one is fine.
  const RefusalCase cases[] = {
      {"null routine", {.routine = nullptr}, invalid},
      {"null source", {.null_source = true}, invalid},
      {"null destination", {.null_destination = true}, invalid},
      {"zero width", {.width = 0}, invalid},
      {"zero height", {.height = 0}, invalid},
      {"negative width", {.width = -3}, invalid},
      {"negative height, pitch bad too", {.source_pitch = 1, .height = -1}, invalid},
      {"source one byte short",
       {.source_pitch = 4 * 4 - 1},
       "iterateParallelRaw: Invalid pitch\n"
       "Source Pitch [15] < width [4] * sizeof(InPixel) [4]\n"
       "Destination Pitch [64] < width [4] * sizeof(OutPixel) [3]\n"},
      {"destination short",
       {.destination_pitch = 11},
       "iterateParallelRaw: Invalid pitch\n"
       "Source Pitch [64] < width [4] * sizeof(InPixel) [4]\n"
       "Destination Pitch [11] < width [4] * sizeof(OutPixel) [3]\n"},
      // Bottom-up rows overlap just the same when the pitch is short.
      {"negative source pitch one byte short",
       {.source_pitch = -(4 * 4 - 1)},
       "iterateParallelRaw: Invalid pitch\n"
       "Source Pitch [-15] < width [4] * sizeof(InPixel) [4]\n"
       "Destination Pitch [64] < width [4] * sizeof(OutPixel) [3]\n"},
      {"negative destination pitch short",
       {.destination_pitch = -11},
       "iterateParallelRaw: Invalid pitch\n"
       "Source Pitch [64] < width [4] * sizeof(InPixel) [4]\n"
       "Destination Pitch [-11] < width [4] * sizeof(OutPixel) [3]\n"},
      {"zero pitch",
       {.source_pitch = 0, .width = 7},
       "iterateParallelRaw: Invalid pitch\n"
       "Source Pitch [0] < width [7] * sizeof(InPixel) [4]\n"
       "Destination Pitch [64] < width [7] * sizeof(OutPixel) [3]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> source(512, 1), destination(512, 0);
    ::testing::internal::CaptureStderr();
    const bool refused = iterateParallelRaw<Px4, Px3>(
        c.call.routine, nullptr, c.call.null_source ? nullptr : source.data(), c.call.source_pitch,
        c.call.null_destination ? nullptr : destination.data(), c.call.destination_pitch,
        c.call.width, c.call.height);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(refused);
    EXPECT_EQ(destination, std::vector<std::uint8_t>(512, 0));
  }
}

TEST_P(IterateParallelRaw, VisitsEveryPixelOnceAndLeavesRowPaddingAlone) {
  // 5 x 3 pixels, rows padded: source 23 bytes apart, destination 27.
  const int width = 5, height = 3;
  // Neither 23 nor 27 is a multiple of the 4-byte pixel, so later rows start unaligned and a pitch
  // mixed up or rounded is noticed.
  const std::int64_t in_pitch = width * 4 + 3, out_pitch = width * 4 + 7;
  std::vector<std::uint8_t> source(in_pitch * height);
  // The 69 source bytes all differ, so out[2] tells exactly which byte was read: (2, 1) reads byte
  // 23 + 8 = 31.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> destination(out_pitch * height, 0xEE);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE((iterateParallelRaw<Px4, Px4>(stamp, nullptr, source.data(), in_pitch,
                                             destination.data(), out_pitch, width, height)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* out = &destination[y * out_pitch + x * 4];
      EXPECT_EQ(out[0], x);
      EXPECT_EQ(out[1], y);
      EXPECT_EQ(out[2], source[y * in_pitch + x * 4]);
      EXPECT_EQ(out[3], 0xA5);
    }
    for (std::int64_t pad = width * 4; pad < out_pitch; ++pad) {
      EXPECT_EQ(destination[y * out_pitch + pad], 0xEE) << "row " << y << " padding";
    }
  }
}

TEST_P(IterateParallelRaw, NegativePitchesAddressRowsDownwardsInMemory) {
  // Both buffers bottom-up: row 0 is the last row in memory.
  const int width = 3, height = 4;
  const std::int64_t pitch = width * 4;
  std::vector<std::uint8_t> source(pitch * height), destination(pitch * height, 0);
  // Row y is stored at (3 - y) * 12: pixel (2, 1) sits at byte 32 and holds 12.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) source[(height - 1 - y) * pitch + x * 4] = 10 * y + x;
  }
  // With a negative pitch the caller passes the address of row 0, here byte 36, and not the start
  // of the buffer; each further row is then found 12 bytes lower.
  const std::uint8_t* source_row0 = source.data() + (height - 1) * pitch;
  std::uint8_t* destination_row0 = destination.data() + (height - 1) * pitch;
  EXPECT_FALSE((iterateParallelRaw<Px4, Px4>(stamp, nullptr, source_row0, -pitch, destination_row0,
                                             -pitch, width, height)));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* out = &destination[(height - 1 - y) * pitch + x * 4];
      EXPECT_EQ(out[0], x);
      EXPECT_EQ(out[1], y);
      EXPECT_EQ(out[2], 10 * y + x);
    }
  }
}

TEST_P(IterateParallelRaw, SingleRowIsCompleteOnReturnAndContextPassesThrough) {
  struct Seen {
    // Atomic because the iteration may call the routine from several threads at once.
    std::atomic<int> calls{0};
    std::atomic<bool> context_ok{true};
  } seen;
  auto count = [](void* context, std::uint32_t, std::uint32_t y, const std::uint8_t*,
                  std::uint8_t* out) {
    auto* s = static_cast<Seen*>(context);
    if (y != 0) s->context_ok = false;
    ++s->calls;
    out[0] = 1;
    return 0;
  };
  std::vector<std::uint8_t> source(1000 * 3), destination(1000 * 4, 0);
  EXPECT_FALSE((iterateParallelRaw<Px3, Px4>(count, &seen, source.data(), 3000, destination.data(),
                                             4000, 1000, 1)));
  // Nothing is waited for between the call and this check, so all 1000 pixels must be finished
  // when the call returns.
  EXPECT_EQ(seen.calls.load(), 1000);
  EXPECT_TRUE(seen.context_ok.load());
  for (int x = 0; x < 1000; ++x) EXPECT_EQ(destination[x * 4], 1) << x;
  // A null context is passed along as well.
  EXPECT_FALSE((iterateParallelRaw<Px3, Px4>(do_nothing, nullptr, source.data(), 3000,
                                             destination.data(), 4000, 1000, 1)));
}

TEST_P(IterateParallelRaw, SpreadsRowsOverMoreThanOneThread) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core only";
  struct Threads {
    std::mutex lock;
    std::set<std::thread::id> ids;
    // Atomics cannot be moved or copied, so the vector is built at its full size and never grows.
    std::vector<std::atomic<int>> row_visits;
    explicit Threads(int rows) : row_visits(rows) {}
  };
  // Enough work per row that the pool's workers join before the caller is done.
  auto record = [](void* context, std::uint32_t x, std::uint32_t y, const std::uint8_t* in,
                   std::uint8_t* out) {
    auto* t = static_cast<Threads*>(context);
    std::uint32_t hash = in[0];
    for (int i = 0; i < 400; ++i) hash = hash * 1664525u + 1013904223u;
    out[0] = static_cast<std::uint8_t>(hash);
    // Counting at the first pixel alone gives one visit per row and takes the lock once per row
    // instead of 64 times.
    if (x == 0) {
      t->row_visits[y]++;
      std::lock_guard guard(t->lock);
      t->ids.insert(std::this_thread::get_id());
    }
    return 0;
  };
  const int width = 64, height = 8192;
  std::vector<std::uint8_t> source(width * 4 * height, 3), destination(width * 4 * height);
  std::size_t most_threads = 0;
  // Whether a worker gets a row before the caller has done them all is up to the scheduler, so one
  // attempt may see a single thread; five are allowed, and the row counts must hold in each.
  for (int attempt = 0; attempt < 5 && most_threads < 2; ++attempt) {
    Threads threads(height);
    ASSERT_FALSE((iterateParallelRaw<Px4, Px4>(record, &threads, source.data(), width * 4,
                                               destination.data(), width * 4, width, height)));
    for (int y = 0; y < height; ++y) ASSERT_EQ(threads.row_visits[y].load(), 1) << "row " << y;
    most_threads = std::max(most_threads, threads.ids.size());
  }
  EXPECT_GE(most_threads, 2u);
}

// Several render threads convert frames at once: every call gets each of its
// own rows done exactly once, whichever threads do them.
TEST_P(IterateParallelRaw, ConcurrentCallsEachGetAllTheirRows) {
  auto mark = [](void*, std::uint32_t x, std::uint32_t y, const std::uint8_t* in,
                 std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(in[0] + x + y);
    return 0;
  };
  constexpr int callers = 4, width = 16, height = 700, rounds = 20;
  std::vector<std::vector<std::uint8_t>> sources, destinations;
  for (int c = 0; c < callers; ++c) {
    // The fill differs by caller, 0, 50, 100 and 150, so that a row read from or written to
    // another caller's buffer shows.
    sources.emplace_back(width * 4 * height, static_cast<std::uint8_t>(c * 50));
    destinations.emplace_back(width * 4 * height, 0);
  }
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    // c is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, c] {
      for (int round = 0; round < rounds; ++round) {
        if (iterateParallelRaw<Px4, Px4>(mark, nullptr, sources[c].data(), width * 4,
                                         destinations[c].data(), width * 4, width, height)) {
          ++refused;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  for (int c = 0; c < callers; ++c) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The sum wraps like the routine's: caller 3 at row 100, column 15 gives 265 - 256 = 9.
        ASSERT_EQ(destinations[c][(y * width + x) * 4], static_cast<std::uint8_t>(c * 50 + x + y))
            << "caller " << c << " row " << y << " column " << x;
      }
    }
  }
}

TEST(RowPool, OneThreadMeansTheCallerDoesEveryRow) {
  const RowBackend before = current_row_backend();
  ASSERT_TRUE(use_row_backend(RowBackend::pool));
  set_row_pool_threads(1);
  struct Seen {
    // The lock matters just when the test would fail: if workers took part, they could insert at
    // the same time.
    std::mutex lock;
    std::set<std::thread::id> ids;
  } seen;
  auto record = [](void* context, std::uint32_t, std::uint32_t, const std::uint8_t*,
                   std::uint8_t*) {
    auto* s = static_cast<Seen*>(context);
    std::lock_guard guard(s->lock);
    s->ids.insert(std::this_thread::get_id());
    return 0;
  };
  std::vector<std::uint8_t> source(4 * 4 * 500), destination(4 * 4 * 500);
  EXPECT_FALSE((iterateParallelRaw<Px4, Px4>(record, &seen, source.data(), 16, destination.data(),
                                             16, 4, 500)));
  set_row_pool_threads(0);
  use_row_backend(before);
  EXPECT_EQ(seen.ids, std::set<std::thread::id>{std::this_thread::get_id()});
}

#ifdef __linux__
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The plug-in's set-down must leave no worker running the module's code;
// iterations afterwards, and iterations that race with the stop, still get
// every row done.
TEST(RowPool, StopJoinsEveryWorkerAndLaterCallsStillWork) {
  const RowBackend before = current_row_backend();
  ASSERT_TRUE(use_row_backend(RowBackend::pool));
  set_row_pool_threads(4);

  auto plus_one = [](void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                     std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(in[0] + 1);
    return 0;
  };
  constexpr int width = 8, height = 2000;
  std::vector<std::uint8_t> source(width * 4 * height, 41), destination(width * 4 * height, 0);
  auto convert_and_check = [&] {
    // Cleared each time, or the 42s of the round before would hide rows that were skipped.
    std::fill(destination.begin(), destination.end(), 0);
    EXPECT_FALSE((iterateParallelRaw<Px4, Px4>(plus_one, nullptr, source.data(), width * 4,
                                               destination.data(), width * 4, width, height)));
    for (int p = 0; p < width * height; ++p) ASSERT_EQ(destination[p * 4], 42) << "pixel " << p;
  };

  // The count without workers is taken after a first round: a sanitizer's
  // own thread starts with the first thread the process makes.
  convert_and_check();
  stop_row_workers();
  // Taken with the workers gone, so that it counts only the threads that are there without the
  // pool.
  const std::size_t baseline = thread_count();
  convert_and_check();
  // The workers start again with the next call and outlive it, which is why the count is higher
  // here.
  EXPECT_GT(thread_count(), baseline);
  stop_row_workers();
  EXPECT_EQ(thread_count(), baseline);

  std::atomic<bool> done{false};
  // Stops keep arriving while the 50 rounds below run, so they can hit the pool before, during and
  // between iterations.
  std::thread stopper([&] {
    while (!done.load()) stop_row_workers();
  });
  for (int round = 0; round < 50; ++round) convert_and_check();
  // Must come before the join, as the stopper's loop ends only on this flag.
  done = true;
  stopper.join();
  // The stopper's last stop may come before the last round has started workers again, so one more
  // is needed to reach the baseline.
  stop_row_workers();
  EXPECT_EQ(thread_count(), baseline);

  set_row_pool_threads(0);
  use_row_backend(before);
}
#endif

TEST(RowBackends, ThePoolIsAlwaysThereAndTbbOnlyWhereBuilt) {
  const auto backends = available_row_backends();
  ASSERT_FALSE(backends.empty());
  // The list begins with the backend in use, which holds here only while earlier tests have put
  // theirs back.
  EXPECT_EQ(backends.front(), current_row_backend());
  EXPECT_NE(std::find(backends.begin(), backends.end(), RowBackend::pool), backends.end());
  const bool has_tbb =
      std::find(backends.begin(), backends.end(), RowBackend::tbb) != backends.end();
  const RowBackend before = current_row_backend();
  // Asking for a backend the build lacks must be refused by returning false; where TBB is built
  // the switch takes effect, hence the restore after it.
  EXPECT_EQ(use_row_backend(RowBackend::tbb), has_tbb);
  use_row_backend(before);
}

}  // namespace
}  // namespace orvanel::render
