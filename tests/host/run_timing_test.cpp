/*
 * Pins down the exact text of the timing report, first for a run with two frames and then for an
 * empty one.
 */
#include "orvanel/cli/run_timing.h"

#include <gtest/gtest.h>

namespace orvanel::cli {
namespace {

// The benchmarks read these lines back: their wording is an interface.
TEST(RunTiming, ReportsEachFrameWithItsCollectionTimeAndThenTheTotals) {
  RunTiming timing;
  // A frame holds its number, its time in render and the moment it was collected. The render times
  // add up to 12.5 + 7.5 = 20 ms, or 10 ms per frame.
  timing.frames = {{4, Milliseconds(12.5), Milliseconds(300.25)},
                   {5, Milliseconds(7.5), Milliseconds(310.0)}};
  timing.input = Milliseconds(20);
  timing.output = Milliseconds(30);
  timing.wall = Milliseconds(400);
  EXPECT_EQ(timing_report(timing),
            "orvanel-render: timing: frame 4: 12.500 ms in render, collected at 300.250 ms\n"
            "orvanel-render: timing: frame 5: 7.500 ms in render, collected at 310.000 ms\n"
            "orvanel-render: timing: 2 frames: 20.000 ms in render (10.000 ms per frame), "
            "20.000 ms reading input, 30.000 ms writing output, 400.000 ms in all\n");
}

TEST(RunTiming, ReportsARunWithoutFrames) {
  // With no frames there is nothing to divide by; the average must print as 0.000 and not as the
  // result of 0 / 0.
  EXPECT_EQ(timing_report(RunTiming{}),
            "orvanel-render: timing: 0 frames: 0.000 ms in render (0.000 ms per frame), "
            "0.000 ms reading input, 0.000 ms writing output, 0.000 ms in all\n");
}

}  // namespace
}  // namespace orvanel::cli
