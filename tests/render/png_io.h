#pragma once

// PNG files for the picture comparisons of the render tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::testing {

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;  // interleaved 8-bit samples, rows packed
  std::vector<std::uint8_t> samples;
};

bool write_png(const std::string& path, const Picture& picture);
// Nothing when the file is missing or not a PNG.
std::optional<Picture> read_png(const std::string& path);

}  // namespace orvanel::testing
