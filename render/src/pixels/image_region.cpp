/*
 * Copies a rectangle of an image into a new image with the same channels, bit depth, pixel aspect
 * ratio and downsample, row by row.
 */
#include "orvanel/render/image_region.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <variant>

namespace orvanel::render {

VTR::Image crop(const VTR::Image& image, int left, int top, int width, int height) {
  // The rectangle may be empty. The sample count is checked too, because storage shorter than the
  // dimensions call for would be read past its end.
  if (left < 0 || top < 0 || width < 0 || height < 0 || left + width > image.width ||
      top + height > image.height ||
      image.sample_count() < std::size_t{image.width} * image.height * image.channels) {
    throw std::invalid_argument("crop: rectangle outside the image");
  }
  VTR::Image part(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                  image.channels, image.bit_depth, image.pix_aspect_ratio, 0, image.downsample);
  const std::size_t row = std::size_t(width) * image.channels;
  const std::size_t pitch = std::size_t{image.width} * image.channels;
  std::visit(
      [&](auto& to) {
        // Throws std::bad_variant_access when the source holds another sample type than the new
        // image.
        const auto& from = std::get<std::decay_t<decltype(to)>>(image.pixels);
        for (int y = 0; y < height; ++y) {
          // In an RGB image 100 pixels wide, left 10 and top 2 start at sample 2 * 300 + 30 = 630.
          const auto begin =
              from.begin() + static_cast<std::ptrdiff_t>((std::size_t(top + y) * pitch) +
                                                         std::size_t(left) * image.channels);
          std::copy(begin, begin + static_cast<std::ptrdiff_t>(row),
                    to.begin() + static_cast<std::ptrdiff_t>(std::size_t(y) * row));
        }
      },
      part.pixels);
  return part;
}

}  // namespace orvanel::render
