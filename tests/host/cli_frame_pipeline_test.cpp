// The command-line host's frames in flight: the limit, the order in which
// finished frames come back, and what happens when collecting fails.
#include "orvanel/cli/frame_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using orvanel::cli::FrameJob;
using orvanel::cli::FramePipeline;
using orvanel::cli::FrameResult;
using orvanel::host::Depth;
using orvanel::host::World;

// The job owns both worlds, so they move into the pipeline with it and the caller keeps no pointer
// to them.
FrameJob job(long frame) {
  FrameJob result;
  result.frame = frame;
  result.input = std::make_unique<World>(2, 2, Depth::eight);
  result.output = std::make_unique<World>(2, 2, Depth::eight);
  return result;
}

// Frames take longer the earlier they are, so later ones finish first.
TEST(FramePipeline, LaterFramesFinishingFirstComeBackInOrderWithinTheLimit) {
  for (int limit : {1, 3}) {
    std::atomic<int> rendering{0}, most{0}, released{0};
    std::vector<long> collected;
    std::vector<int> slots_seen;
    std::mutex slots_lock;
    {
      FramePipeline pipeline(
          limit,
          [&](long frame, World&, World& output, int slot) {
            const int now = ++rendering;
            // Raises `most` to `now` without a lock: a failed exchange reloads `seen`, and the
            // loop ends once another thread has stored a value at least as high.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            {
              // Several renders may run at once, and a vector cannot take concurrent push_backs.
              std::lock_guard guard(slots_lock);
              slots_seen.push_back(slot);
            }
            // Stamps the frame number into the output so that collecting can tell whether the
            // world belongs to its frame; 0 to 7 fit the 8-bit channel.
            output.pixel8(0, 0).red = static_cast<A_u_char>(frame);
            // Frame 0 sleeps 40 ms and frame 3 only 25 ms; with frame 4 the pattern starts again
            // at 40.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - frame % 4)));
            --rendering;
            return FrameResult{};
          },
          [&](std::unique_ptr<World> input) { released += input != nullptr; },
          [&](FrameJob&& done) {
            EXPECT_EQ(done.input, nullptr) << "the input goes back before collecting";
            EXPECT_EQ(done.output->pixel8(0, 0).red, done.frame);
            collected.push_back(done.frame);
          });
      for (long frame = 0; frame < 8; ++frame) pipeline.submit(job(frame));
      pipeline.drain();
    }
    EXPECT_EQ(collected, (std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7})) << "limit " << limit;
    EXPECT_LE(most.load(), limit);
    EXPECT_EQ(released.load(), 8);
    // Slots are numbered from 0 to limit - 1, so a renderer can use them as an index into per-slot
    // state.
    for (int slot : slots_seen) EXPECT_TRUE(slot >= 0 && slot < limit) << slot;
  }
}

TEST(FramePipeline, FailuresLeaveSubmitOrDrainAndNoFrameOutlivesThePipeline) {
  std::atomic<int> started{0}, finished{0};
  auto render = [&](long frame, World&, World&, int) {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++finished;
    if (frame == 5) throw std::runtime_error("render failed");
    return FrameResult{};
  };
  // A collect that throws on frame 1, with frames still in flight behind it.
  try {
    // The release callback may be null, as in both pipelines of this test.
    FramePipeline pipeline(3, render, nullptr, [](FrameJob&& done) {
      if (done.frame == 1) throw std::runtime_error("collect failed");
    });
    // The failure may leave either submit or drain, so both calls stand inside the try block.
    for (long frame = 0; frame < 4; ++frame) pipeline.submit(job(frame));
    pipeline.drain();
    FAIL() << "the collect failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "collect failed");
  }
  EXPECT_GE(started.load(), 3);
  // Leaving the try block has destroyed the pipeline, so equal counts mean that its destructor
  // waited for the frames already started.
  EXPECT_EQ(finished.load(), started.load()) << "a frame outlived the pipeline";

  // A render that throws reaches the caller when its frame is collected.
  finished = 0;
  std::vector<long> collected;
  FramePipeline pipeline(2, render, nullptr,
                         [&](FrameJob&& done) { collected.push_back(done.frame); });
  // Two frames fit the limit of 2, so both are submitted without error. Frame 4 is collected
  // normally; frame 5's exception comes out of drain and its job never reaches the collect
  // callback.
  for (long frame = 4; frame < 6; ++frame) pipeline.submit(job(frame));
  EXPECT_THROW(pipeline.drain(), std::runtime_error);
  EXPECT_EQ(collected, std::vector<long>{4});
}

}  // namespace
