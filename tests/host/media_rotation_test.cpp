// The display rotations after which ffmpeg hands out frames with width and
// height swapped; the frames must then be read at that size.

#include <gtest/gtest.h>

#include <limits>

#include "orvanel/cli/media.h"

namespace orvanel::cli {
namespace {

TEST(MediaRotation, QuarterTurnsEitherWaySwapTheSides) {
  const struct {
    double degrees;
    bool swaps;
  } cases[] = {
      {0, false},
      {90, true},
      {-90, true},
      {270, true},
      {-270, true},
      {180, false},
      {-180, false},
      {450, true},
      {360, false},
      {45, false},
      {90.6, true},
      {-89.5, true},
      {88.5, false},
      {271.2, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(rotation_swaps_sides(c.degrees), c.swaps);
  }
}

}  // namespace
}  // namespace orvanel::cli
