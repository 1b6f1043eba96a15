// Hostile picture files: headers that claim more than the file holds or
// than the program takes are refused from the header, before the picture's
// memory is taken, with the file's name and the reason.

#include "orvanel/cli/input_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvanel/cli/image_files.h"
#include "orvanel/cli/media.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string le16(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An uncompressed 32-bit true-colour TGA header and nothing after it.
std::string tga_header(int width, int height) {
  return std::string("\0\0\2", 3) + std::string(9, '\0') + le16(width) + le16(height) + "\x20\x08";
}

// A PNG signature and an IHDR chunk (its checksum is not checked before the
// size), then an IDAT chunk that ends at once.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\0\0\0", 5) + be32(0) + be32(100) + "IDAT" + "x";
}

// A BMP header of a 24-bit uncompressed picture, without its pixels.
std::string bmp_header(int width, int height) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(24) + le32(0) + le32(0) +
         le32(2835) + le32(2835) + le32(0) + le32(0);
}

std::string shown(const fs::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

// What InputError reading `file` raises: only its header (probe_image) or
// the whole picture (decode_image); a failure when it raises none.
std::string refusal(const fs::path& file, bool whole, RawFormat format = RawFormat::rgba8) {
  try {
    if (whole) {
      decode_image(file, format);
    } else {
      probe_image(file);
    }
  } catch (const InputError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST(InputLimits, HeadersBeyondTheLimitsAreRefusedFromTheHeader) {
  TempFolder tmp;
  const fs::path root(tmp.path());
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"claims30000.tga", tga_header(30000, 30000), " is 30000x30000: larger than"},
      {"claims65535.tga", tga_header(65535, 65535), " is 65535x65535: larger than"},
      {"claims65535.png", png_header(65535, 65535), " is 65535x65535: larger than"},
      {"claims16384.png", png_header(16384, 16384), " is 16384x16384: larger than"},
      {"claims_a_line.tga", tga_header(65535, 3000), " is 65535x3000: larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root / c.name;
    testing::write_file(shown(file), c.bytes);
    for (const bool whole : {false, true}) {
      EXPECT_EQ(refusal(file, whole, RawFormat::argb8),
                shown(file) + c.reason +
                    " orvanel-render takes (at most 134217728 pixels, 65535 a side)");
    }
  }
}

TEST(InputLimits, UncompressedFilesThatEndEarlyAreRefusedBeforeDecoding) {
  TempFolder tmp;
  const fs::path root(tmp.path());
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"header_only.tga", tga_header(8000, 8000),
       ": it ends after 18 bytes; its 8000x8000 picture needs 256000018"},
      {"one_row_short.tga", tga_header(3, 2) + std::string(3 * 4, '\x7F'),
       ": it ends after 30 bytes; its 3x2 picture needs 42"},
      {"header_only.bmp", bmp_header(4000, 3000),
       ": it ends after 54 bytes; its 4000x3000 picture needs 36000054"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root / c.name;
    testing::write_file(shown(file), c.bytes);
    EXPECT_NO_THROW(probe_image(file));  // the header alone is a fine one
    EXPECT_EQ(refusal(file, true), "cannot read " + shown(file) + c.reason);
  }
}

TEST(InputLimits, AFileTooLargeToReadWholeIsRefusedBeforeItIsRead) {
  TempFolder tmp;
  const fs::path file = fs::path(tmp.path()) / "huge.tga";
  testing::write_file(shown(file), tga_header(16, 16));
  // Sparse where the system allows: no disk or memory is spent on it.
  fs::resize_file(file, kMaxImageFileBytes + 1);
  for (const bool whole : {false, true}) {
    EXPECT_EQ(refusal(file, whole), "cannot read " + shown(file) +
                                        ": 1073741825 bytes, more than an image file may have "
                                        "(1073741824)");
  }
}

TEST(InputLimits, PictureSizes) {
  const fs::path file = "p.png";
  const struct {
    int width, height;
    bool taken;
  } cases[] = {
      {1, 1, true},         {16384, 8192, true}, {65535, 2048, true}, {2048, 65535, true},
      {16384, 8193, false}, {65536, 1, false},   {1, 65536, false},   {11586, 11586, false},
      {0, 10, false},       {10, 0, false},      {-1, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (c.taken) {
      EXPECT_NO_THROW(check_picture_size(file, c.width, c.height));
    } else {
      EXPECT_THROW(check_picture_size(file, c.width, c.height), InputError);
    }
  }
}

// Worlds held: the inputs in flight and read ahead, the outputs in flight,
// waiting and queued for writing; never more on a side than there are frames.
TEST(InputLimits, WorldsHeldFollowTheFramesInFlight) {
  EXPECT_EQ(worlds_held(1, std::nullopt), 3 + 6);
  EXPECT_EQ(worlds_held(64, std::nullopt), 66 + 132);
  EXPECT_EQ(worlds_held(64, 1L), 2);  // a still image: one in, one out
  EXPECT_EQ(worlds_held(4, 5L), 5 + 5);
  EXPECT_EQ(worlds_held(4, 0L), 2);
  EXPECT_EQ(frames_memory_bytes(1000, 1000, host::Depth::thirty_two, 2), 1000000ull * (2 * 16 + 8));
  EXPECT_EQ(frames_memory_bytes(1000, 1000, host::Depth::eight, 9), 1000000ull * (9 * 4 + 8));
}

TEST(InputLimits, FramesBeyondTheMachinesMemoryAreRefused) {
  const std::uint64_t gib = 1ull << 30;
  const std::uint64_t needed =
      frames_memory_bytes(8192, 8192, host::Depth::thirty_two, worlds_held(64, std::nullopt));
  try {
    check_frames_memory("frames", 8192, 8192, needed, 16 * gib);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "frames: its 8192x8192 frames need at least 198.5 GiB of memory, more than the "
              "16.0 GiB of this machine; try fewer --threads or a lower --depth");
  }
  EXPECT_NO_THROW(check_frames_memory("frames", 8192, 8192, needed, needed));
  EXPECT_NO_THROW(check_frames_memory("frames", 8192, 8192, needed, 0));  // unknown
}

}  // namespace
}  // namespace orvanel::cli
