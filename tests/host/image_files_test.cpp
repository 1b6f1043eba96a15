/*
 * Checks that the program's own image reader and writer agree with each other and refuse bad input
 * in exact words. Each test makes its files in a temporary folder of its own. Two tests write a
 * frame and read it back through the same path, comparing samples in one or more layouts; the last
 * one compares error messages and asks which files and formats are handled without ffmpeg. Buffers
 * pass as raw bytes, so width, height and format together must match the size of the vector behind
 * them.
 */
#include "orvanel/cli/image_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvanel/testing/temp_folder.h"

namespace orvanel::cli {
namespace {

using testing::TempFolder;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A 2x1 frame written as PNG, BMP and TGA comes back with the same bytes in
// each 8-bit layout, and scaled by 257 in the 16-bit one.
TEST(ImageFiles, WrittenFramesReadBackExactly) {
  TempFolder tmp;
  const auto argb = bytes({255, 10, 20, 30, 128, 200, 100, 0});  // A R G B
  const auto rgba = bytes({10, 20, 30, 255, 200, 100, 0, 128});
  for (const char* name : {"a.png", "a.bmp", "a.tga"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = std::filesystem::path(tmp.path()) / name;
    ASSERT_TRUE(writes_image_itself(file, RawFormat::argb8));
    write_image(file, 2, 1, RawFormat::argb8, argb.data());

    const MediaInfo info = probe_image(file);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 1);
    EXPECT_EQ(info.frame_count, 1);

    // Two pixels of four one-byte samples make 8 bytes; the same buffer serves both reads, so the
    // second must overwrite it wholly.
    std::vector<std::byte> frame(8);
    read_image(file, 2, 1, RawFormat::argb8, frame.data(), frame.size());
    EXPECT_EQ(frame, argb);
    read_image(file, 2, 1, RawFormat::rgba8, frame.data(), frame.size());
    EXPECT_EQ(frame, rgba);

    std::vector<std::uint16_t> wide(8);
    // The size is given in bytes, not samples: 8 samples of 2 bytes are 16.
    read_image(file, 2, 1, RawFormat::rgba16, reinterpret_cast<std::byte*>(wide.data()), 16);
    // The order is R G B A, so 10 becomes 10 * 257 = 2570, and the second pixel's alpha of 128
    // ends the list as 32896.
    EXPECT_EQ(wide, (std::vector<std::uint16_t>{2570, 5140, 7710, 65535, 51400, 25700, 0, 32896}));
  }
}

// 16-bit frames keep every bit through a PNG file (samples that differ in
// their low byte, rows long enough for the filter to matter).
TEST(ImageFiles, SixteenBitPngKeepsEverySample) {
  TempFolder tmp;
  const std::filesystem::path file = std::filesystem::path(tmp.path()) / "deep.png";
  constexpr int width = 5, height = 3;
  std::vector<std::uint16_t> samples(width * height * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The step changes both bytes (0x1234, 0x2143, 0x3052), so a reader that dropped or swapped
    // the low byte would show. From i = 16 the sum passes 65535 and the cast wraps it: 4660 + 16 *
    // 3855 = 66340 becomes 804.
    samples[i] = static_cast<std::uint16_t>(0x1234 + i * 0x0F0F);
  }
  ASSERT_TRUE(writes_image_itself(file, RawFormat::rgba16));
  write_image(file, width, height, RawFormat::rgba16,
              reinterpret_cast<const std::byte*>(samples.data()));
  std::vector<std::uint16_t> back(samples.size());
  read_image(file, width, height, RawFormat::rgba16, reinterpret_cast<std::byte*>(back.data()),
             back.size() * 2);
  EXPECT_EQ(back, samples);
}

TEST(ImageFiles, RefusalsNameTheFileAndTheReason) {
  TempFolder tmp;
  const std::filesystem::path root(tmp.path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anything probes the file.
  std::ofstream(root / "broken.png", std::ios::binary) << "not a picture";
  write_image(root / "wide.png", 2, 1, RawFormat::rgba8, bytes({1, 2, 3, 4, 5, 6, 7, 8}).data());
  std::vector<std::byte> frame(4);

  const struct {
    std::string what;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"missing", [&] { probe_image(root / "none.png"); },
       "cannot read " + (root / "none.png").string() + ": cannot open it"},
      {"not a picture", [&] { probe_image(root / "broken.png"); },
       "cannot read " + (root / "broken.png").string() +
           ": Image not of any known type, or corrupt"},
      {"another size",
       [&] { read_image(root / "wide.png", 1, 1, RawFormat::rgba8, frame.data(), 4); },
       (root / "wide.png").string() + " is 2x1, unlike the first image (1x1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // ADD_FAILURE records the failure without throwing, so the loop goes on to the remaining
      // cases.
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Formats not written here go to ffmpeg.
  EXPECT_FALSE(writes_image_itself(root / "a.bmp", RawFormat::rgba16));
  // None of the files named in these four checks exists, so the answers rest on the name and the
  // format alone. The capital extension shows that letter case does not matter.
  EXPECT_FALSE(writes_image_itself(root / "a.jpg", RawFormat::argb8));
  EXPECT_TRUE(reads_image_itself(root / "A.JPG"));
  EXPECT_FALSE(reads_image_itself(root / "a.tif"));
}

}  // namespace
}  // namespace orvanel::cli
