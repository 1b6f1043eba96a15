#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "vtr/value.h"

namespace VTR {

// The samples of a frame: bytes for 8-bit images, 32-bit floats otherwise.
using PixelData = std::variant<std::vector<std::uint8_t>, std::vector<float>>;

// One frame as the engine exchanges it. Inside a Value it is the image dict:
// a Dict tagged "VTR_Dict_Type" = "Image" with the fields below and "pixels".
class Image {
 public:
  PixelData pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t channels = 0;
  std::uint16_t bit_depth = 0;  // 8 means byte samples, anything else floats
  float pix_aspect_ratio = 1.0f;
  std::uint16_t rowbytes = 0;  // stride reported by whoever filled the record
  float downsample = 1.0f;

  Image() = default;
  // Zero-filled storage of width x height x channels samples, without row
  // padding whatever rowbytes says.
  Image(std::uint16_t width, std::uint16_t height, std::uint16_t channels, std::uint16_t bit_depth,
        float pix_aspect_ratio, std::uint16_t rowbytes, float downsample);

  // Number of samples the storage holds.
  std::size_t sample_count() const;

  // The image dict; the rvalue form moves the samples instead of copying them.
  Value to_value() const&;
  Value to_value() &&;

  // Reads an image dict leniently: absent or mistyped fields take defaults.
  static Image from_value(const Value& v);
  // The same, taking the samples over instead of copying them when they are
  // stored as the bit depth asks (bytes for 8, a float array otherwise).
  static Image from_value(Value&& v);
};

}  // namespace VTR
