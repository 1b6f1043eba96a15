/*
 * Darkens a band of rows and fills a disc directly in an image's samples, for byte and float
 * storage alike. Both functions cut their area to the image and then check each pixel's index, so
 * an area partly or wholly outside is accepted. Only the first three channels change; a fourth
 * keeps its value.
 */
#include <algorithm>
#include <cstdint>

#include "image_canvas.h"
#include "orvanel/render/frame_message.h"

namespace orvanel::render {
namespace {

constexpr float kDarkening = 0.4f;

float darken(float sample) {
  return sample * kDarkening;
}
// The fraction is dropped: 101 becomes 40, from 40.4.
std::uint8_t darken(std::uint8_t sample) {
  return static_cast<std::uint8_t>(static_cast<float>(sample) * kDarkening);
}

}  // namespace

// end_row is exclusive. The samples are changed in place, so a second call darkens the same rows
// again, to 0.16.
void darken_rows(VTR::Image& image, int first_row, int end_row) {
  detail::paint_samples(image, [&](auto& samples) {
    const int first = std::max(first_row, 0);
    const int end = std::min<int>(end_row, image.height);
    for (int y = first; y < end; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const std::size_t i = detail::pixel_index(image, samples, x, y);
        if (i == detail::kOutside) continue;
        for (std::size_t c = 0; c < 3; ++c) samples[i + c] = darken(samples[i + c]);
      }
    }
  });
}

void fill_disc(VTR::Image& image, int centre_x, int centre_y, int radius, Rgb colour) {
  detail::paint_samples(image, [&](auto& samples) {
    const auto paint = detail::colour_in(colour, samples);
    // 64-bit throughout: a centre near the int limits must not overflow.
    const std::int64_t cx = centre_x, cy = centre_y, r = radius;
    const std::int64_t top = std::max<std::int64_t>(cy - r, 0);
    const std::int64_t bottom = std::min<std::int64_t>(cy + r, image.height - 1);
    const std::int64_t left = std::max<std::int64_t>(cx - r, 0);
    const std::int64_t right = std::min<std::int64_t>(cx + r, image.width - 1);
    for (std::int64_t y = top; y <= bottom; ++y) {
      for (std::int64_t x = left; x <= right; ++x) {
        // Points exactly on the radius belong to the disc, so radius 0 still paints the centre
        // pixel; a negative radius leaves the loops empty.
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        const std::size_t i = detail::pixel_index(image, samples, x, y);
        if (i == detail::kOutside) continue;
        samples[i] = paint.red;
        samples[i + 1] = paint.green;
        samples[i + 2] = paint.blue;
      }
    }
  });
}

}  // namespace orvanel::render
