#pragma once

// Pixel access for the panel painting: whichever storage an image holds,
// with every position checked against the image and against the storage.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "orvanel/render/frame_message.h"
#include "pixels/pixel_routines.h"
#include "vtr/image.h"

namespace orvanel::render::detail {

inline constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();

// The colour in the samples' own scale: bytes for byte storage.
template <typename Sample>
struct ColourIn {
  Sample red, green, blue;
};

inline ColourIn<float> colour_in(const Rgb& colour, const std::vector<float>&) {
  return {colour.red, colour.green, colour.blue};
}
inline ColourIn<std::uint8_t> colour_in(const Rgb& colour, const std::vector<std::uint8_t>&) {
  return {truncate8(colour.red * kMax8), truncate8(colour.green * kMax8),
          truncate8(colour.blue * kMax8)};
}

// Calls paint(samples) with the image's sample vector, unless the image has
// no pixels or too few channels to hold a colour.
template <typename Paint>
void paint_samples(VTR::Image& image, Paint&& paint) {
  if (image.width == 0 || image.height == 0 || image.channels < 3) return;
  std::visit([&](auto& samples) { paint(samples); }, image.pixels);
}

// Index of the first sample of pixel (x, y), or kOutside when the pixel is
// not inside the image or its samples would pass the end of the storage.
template <typename Sample>
std::size_t pixel_index(const VTR::Image& image, const std::vector<Sample>& samples, std::int64_t x,
                        std::int64_t y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return kOutside;
  const std::size_t first =
      (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * image.channels;
  return first + image.channels > samples.size() ? kOutside : first;
}

}  // namespace orvanel::render::detail
