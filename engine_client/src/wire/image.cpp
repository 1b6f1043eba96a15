/*
 * Builds images and converts them to and from the dictionary form of Value. Samples live in a
 * variant of bytes or floats, and a bit depth of 8 selects bytes when an image is built or read.
 * Both directions have a copying overload and a moving one; the moving ones hand over the sample
 * buffer where its type already fits, and reading falls back to the copying overload where a
 * conversion is needed.
 */
#include "vtr/image.h"

#include <cstring>
#include <string>

#include "image_dict.h"
#include "little_endian.h"

namespace VTR {

Image::Image(std::uint16_t width_, std::uint16_t height_, std::uint16_t channels_,
             std::uint16_t bit_depth_, float pix_aspect_ratio_, std::uint16_t rowbytes_,
             float downsample_)
    : width(width_),
      height(height_),
      channels(channels_),
      bit_depth(bit_depth_),
      pix_aspect_ratio(pix_aspect_ratio_),
      rowbytes(rowbytes_),
      downsample(downsample_) {
  // Counted in 64 bits: a 32-bit product wraps for the largest sizes and would
  // leave less storage than the fields describe.
  const std::size_t count = std::size_t{width} * height * channels;
  // Every depth other than 8, 0 included, gets float storage. The samples start at zero, and
  // rowbytes plays no part in the count.
  if (bit_depth == 8) {
    pixels.emplace<std::vector<std::uint8_t>>(count);
  } else {
    pixels.emplace<std::vector<float>>(count);
  }
}

std::size_t Image::sample_count() const {
  return std::visit([](const auto& samples) { return samples.size(); }, pixels);
}

Value Image::to_value() const& {
  Image copy = *this;  // the samples are copied once here and then handed over
  return std::move(copy).to_value();
}

Value Image::to_value() && {
  Value::Dict d;
  detail::put_image_fields(d, *this);
  // The type held by the variant decides here, not bit_depth. The buffer is moved out, so this
  // image no longer has its samples afterwards.
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&pixels)) {
    d.emplace("pixels", Value(std::move(*bytes)));
  } else {
    d.emplace("pixels", Value(std::move(std::get<std::vector<float>>(pixels))));
  }
  return Value(std::move(d));
}

// Input that is not an image gives a default Image rather than an exception, and fields of an
// unexpected kind fall back to defaults.
Image Image::from_value(const Value& v) {
  Image image;
  if (!v.is_image()) return image;

  auto field16 = [&v](std::string_view key) -> std::uint16_t {
    const Value& f = v.get(key);
    return f.kind() == Value::Kind::Int ? static_cast<std::uint16_t>(f.integer()) : 0;
  };
  auto field_float = [&v](std::string_view key) -> float {
    const Value& f = v.get(key);
    if (f.kind() == Value::Kind::Float) return static_cast<float>(f.number());
    if (f.kind() == Value::Kind::Int) return static_cast<float>(f.integer());
    return 1.0f;
  };
  image.width = field16("width");
  image.height = field16("height");
  image.channels = field16("channels");
  image.bit_depth = field16("bit_depth");
  image.rowbytes = field16("rowbytes");
  image.pix_aspect_ratio = field_float("pix_aspect_ratio");
  image.downsample = field_float("downsample");

  const Value& px = v.get("pixels");
  // At depth 8 only Bytes are accepted; samples of another kind are left out and the fields are
  // still returned.
  if (image.bit_depth == 8) {
    if (px.kind() == Value::Kind::Bytes) image.pixels = px.bytes();
    return image;
  }
  switch (px.kind()) {
    case Value::Kind::FloatArray:
      image.pixels = px.floats();
      break;
    case Value::Kind::Bytes: {
      const auto& raw = px.bytes();
      // Four bytes make one float, so 10 bytes give 2 samples and the last 2 bytes are dropped.
      std::vector<float> samples(raw.size() / 4);
      detail::copy_le_floats(samples.data(), raw.data(), samples.size());
      image.pixels = std::move(samples);
      break;
    }
    case Value::Kind::List: {
      std::vector<float> samples;
      samples.reserve(px.list().size());
      for (const Value& e : px.list()) {
        // Integers are converted, and elements that are not numbers are skipped, so the result can
        // be shorter than the list.
        if (e.kind() == Value::Kind::Float) {
          samples.push_back(static_cast<float>(e.number()));
        } else if (e.kind() == Value::Kind::Int) {
          samples.push_back(static_cast<float>(e.integer()));
        }
      }
      image.pixels = std::move(samples);
      break;
    }
    default:
      break;
  }
  return image;
}

Image Image::from_value(Value&& v) {
  if (!v.is_image()) return Image{};
  // Taking the samples out first lets the copying overload read the other fields without
  // duplicating a large buffer.
  Value samples = std::move(v["pixels"]);
  Image image = from_value(static_cast<const Value&>(v));
  if (image.bit_depth == 8 && samples.kind() == Value::Kind::Bytes) {
    image.pixels = std::move(samples.bytes());
  } else if (image.bit_depth != 8 && samples.kind() == Value::Kind::FloatArray) {
    image.pixels = std::move(samples.floats());
  } else {
    // The samples need converting, for example raw bytes to floats, so they go back into the
    // dictionary and the copying overload reads it all again.
    v["pixels"] = std::move(samples);
    return from_value(static_cast<const Value&>(v));
  }
  return image;
}

}  // namespace VTR
