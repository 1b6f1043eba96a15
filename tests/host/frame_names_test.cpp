// The names of a sequence's frames, the output kinds chosen by a name, and
// frame times: what chunks written apart rely on to form one sequence.

#include <gtest/gtest.h>

#include "orvanel/cli/frame_names.h"
#include "orvanel/cli/media.h"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;

// The number in a name is first_number plus the frame, so 1001 and 5 give 001006. A folder gets
// six digits, a run of # sets the width by its length, a % that starts no number pattern stays as
// text, and a name without a pattern is the same for every frame.
TEST(FrameNames, SourceFrameNumberFromTheFirstNumber) {
  const struct {
    const char* output;
    bool folder;
    long first_number;
    long frame;
    const char* expected;
  } cases[] = {
      {"out", true, 1, 0, "out/frame_000001.png"},
      {"out", true, 1, 99, "out/frame_000100.png"},
      {"out", true, 0, 99, "out/frame_000099.png"},
      {"out", true, 1001, 5, "out/frame_001006.png"},
      {"shots/a_%04d.png", false, 0, 12, "shots/a_0012.png"},
      {"shots/a_%d.tif", false, 1, 12, "shots/a_13.tif"},
      {"a_####_v2.exr", false, 1, 7, "a_0008_v2.exr"},
      {"a_##.png", false, 1, 123, "a_124.png"},  // wider than the pattern
      {"100%_%03d.png", false, 1, 0, "100%_001.png"},
      {"still.png", false, 1, 4, "still.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameNames(c.output, c.folder, c.first_number).path(c.frame), fs::path(c.expected))
        << c.output << " frame " << c.frame;
  }
}

TEST(FrameNames, PartialNameIsHiddenBesideWithTheExtension) {
  const FrameNames names("shots/a_%04d.jpg", false, 1);
  const fs::path partial = names.partial_path(3);
  EXPECT_EQ(partial.parent_path(), fs::path("shots"));
  EXPECT_EQ(partial.extension(), ".jpg");
  const std::string name = partial.filename().string();
  // rfind from position 0 tests for a prefix; what follows "partial-" is left open.
  EXPECT_EQ(name.rfind(".a_0004.partial-", 0), 0u) << name;
  EXPECT_NE(partial, names.path(3));
}

// A video extension wins over a number pattern, and %x is no number pattern, so that name means a
// single image.
TEST(OutputKind, ChosenByTheName) {
  const struct {
    const char* output;
    OutputKind kind;
  } cases[] = {
      {"out/", OutputKind::folder},        {"a_%04d.png", OutputKind::sequence},
      {"a_###.tga", OutputKind::sequence}, {"a.png", OutputKind::image},
      {"a_%04d.mp4", OutputKind::video},   {"a.mkv", OutputKind::video},
      {"a_%x.png", OutputKind::image},
  };
  for (const auto& c : cases) EXPECT_EQ(output_kind(c.output), c.kind) << c.output;
}

// Seconds are frames times denominator over numerator: 30000 * 1001 / 30000 = 1001. A zero on
// either side, a negative rate or text that is no number gives no value.
TEST(FrameTimes, FromTheRateAsFfmpegWritesIt) {
  EXPECT_DOUBLE_EQ(*frames_to_seconds(50, "25"), 2.0);
  EXPECT_DOUBLE_EQ(*frames_to_seconds(30000, "30000/1001"), 1001.0);
  EXPECT_DOUBLE_EQ(*frames_to_seconds(0, "2997/125"), 0.0);
  for (const char* bad : {"0/0", "25/0", "x", "", "-25"}) {
    EXPECT_FALSE(frames_to_seconds(1, bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvanel::cli
