/*
 * Refuses work that is too big before memory is taken for it. check_picture_size tests one picture
 * against fixed limits; worlds_held and frames_memory_bytes estimate what a whole run keeps in
 * memory, and check_frames_memory compares such an estimate with the machine.
 */
#include "orvanel/cli/input_limits.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "orvanel/cli/media.h"

namespace orvanel::cli {
namespace {

std::string shown(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

std::string size_text(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string gib_text(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  return text;
}

}  // namespace

void check_picture_size(const std::filesystem::path& file, int width, int height) {
  if (width <= 0 || height <= 0) throw InputError("no picture in " + shown(file));
  // Multiplied in 64 bits: 65536 x 65536 would overflow an int.
  const std::int64_t pixels = std::int64_t{width} * height;
  if (width > kMaxPictureSide || height > kMaxPictureSide || pixels > kMaxPicturePixels) {
    throw InputError(shown(file) + " is " + size_text(width, height) +
                     ": larger than orvanel-render takes (at most " +
                     std::to_string(kMaxPicturePixels) + " pixels, " +
                     std::to_string(kMaxPictureSide) + " a side)");
  }
}

// Without a frame count the full buffers are assumed. A short clip cannot fill them, so each sum
// is cut to the count: one frame gives 1 + 1 = 2.
int worlds_held(int threads, std::optional<long> frames) {
  const long inputs = threads + kReadAhead;
  const long outputs = 2L * threads + kWriteBehind + 1;
  if (!frames) return static_cast<int>(inputs + outputs);
  const long count = std::max(1L, *frames);
  return static_cast<int>(std::min(inputs, count) + std::min(outputs, count));
}

// The decoded picture counts once, at 8 bytes a pixel (four 16-bit channels). 1920x1080 with 4
// bytes a pixel and 8 worlds gives 2073600 * (32 + 8) = 82944000 bytes.
std::uint64_t frames_memory_bytes(int width, int height, host::Depth depth, int worlds) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  constexpr std::uint64_t kDecodedBytesPerPixel = 8;
  return pixels * (host::bytes_per_pixel(depth) * static_cast<std::uint64_t>(worlds) +
                   kDecodedBytesPerPixel);
}

void check_frames_memory(const std::filesystem::path& file, int width, int height,
                         std::uint64_t needed, std::uint64_t available) {
  // Zero available means no figure to compare with, so nothing is refused.
  if (available == 0 || needed <= available) return;
  throw InputError(shown(file) + ": its " + size_text(width, height) + " frames need at least " +
                   gib_text(needed) + " of memory, more than the " + gib_text(available) +
                   " of this machine; try fewer --threads or a lower --depth");
}

}  // namespace orvanel::cli
