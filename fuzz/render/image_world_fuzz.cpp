// Converts images of random geometry into worlds of random size and layout,
// and back, as an engine's answer and a host's buffers could present them.
// Every buffer is allocated to its exact size, so the sanitizer catches any
// read or write outside it. Beyond that the target checks the refusals: a
// conversion succeeds exactly when its arguments fit, a refused one leaves
// the world as it was, and a successful one writes only the image's
// rectangle of the world.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "orvanel/render/pixel_conversion.h"

namespace {

using orvanel::render::image2world;
using orvanel::render::world2image;

// Reads the fuzzer's bytes from the front; zeros once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  const std::uint8_t* rest() const { return data_ + at_; }
  std::size_t rest_size() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::int32_t kFormats[] = {PF_PixelFormat_ARGB32, PrPixelFormat_ARGB_4444_16u,
                                     PrPixelFormat_ARGB_4444_32f, PF_PixelFormat_ARGB64,
                                     PF_PixelFormat_ARGB128};

std::int64_t world_pixel_bytes(std::int32_t format) {
  switch (orvanel::render::world_class_for_format(format)) {
    case orvanel::render::WorldClass::eight_bit:
      return 4;
    case orvanel::render::WorldClass::sixteen_bit:
      return 8;
    case orvanel::render::WorldClass::float32:
      return 16;
  }
  std::abort();
}

// A world as a host lays it out: rows of width pixels plus padding, top-down
// or bottom-up; with `short_pitch` the positive pitch is shorter than a row,
// which the conversion must refuse. A negative pitch always spans a row:
// bottom-up buffers are trusted to be whole.
struct FuzzWorld {
  std::vector<std::uint8_t> memory;
  PF_LayerDef def{};
};

FuzzWorld make_world(Input& in, std::int32_t format) {
  FuzzWorld world;
  const int width = static_cast<int>(in.byte() % 70) - 2;
  const int height = static_cast<int>(in.byte() % 70) - 2;
  const std::uint8_t layout = in.byte();
  const std::int64_t row = std::int64_t{width > 0 ? width : 0} * world_pixel_bytes(format);
  std::int64_t pitch = row + (layout & 0x1f);
  const bool bottom_up = (layout & 0x20) != 0;
  const bool short_pitch = !bottom_up && (layout & 0x40) != 0;
  if (short_pitch) pitch = std::max<std::int64_t>(0, row - 1 - (layout >> 7));
  const std::int64_t rows = height > 0 ? height : 0;
  world.memory.resize(static_cast<std::size_t>(pitch * rows));
  for (std::size_t i = 0; i < world.memory.size(); ++i) {
    world.memory[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  world.def.width = width;
  world.def.height = height;
  world.def.rowbytes = static_cast<A_long>(bottom_up ? -pitch : pitch);
  std::uint8_t* base = world.memory.empty() ? nullptr : world.memory.data();
  world.def.data = bottom_up && base != nullptr ? base + (rows - 1) * pitch : base;
  return world;
}

VTR::Image make_image(Input& in) {
  VTR::Image image;
  image.width = static_cast<std::uint16_t>(in.byte() % 70);
  image.height = static_cast<std::uint16_t>(in.byte() % 70);
  image.channels = static_cast<std::uint16_t>(in.byte() % 6);
  constexpr std::uint16_t kDepths[] = {8, 16, 32, 0, 7, 9};
  const std::uint8_t depth_and_storage = in.byte();
  image.bit_depth = kDepths[depth_and_storage % 6];
  const bool byte_storage = (image.bit_depth == 8) != ((depth_and_storage & 0x80) != 0);
  const std::size_t needed = std::size_t{image.width} * image.height * image.channels;
  // Mostly the needed count, else some short of it, over it, or none.
  const std::uint8_t count_choice = in.byte();
  std::size_t count = needed;
  if ((count_choice & 3) == 1)
    count = needed - std::min<std::size_t>(needed, 1 + (count_choice >> 2));
  if ((count_choice & 3) == 2) count = needed + (count_choice >> 2);
  if ((count_choice & 3) == 3 && (count_choice & 4) != 0) count = 0;
  if (byte_storage) {
    std::vector<std::uint8_t> bytes(count);
    const std::size_t from_input = std::min(count, in.rest_size());
    if (from_input != 0) std::memcpy(bytes.data(), in.rest(), from_input);
    image.pixels = std::move(bytes);
  } else {
    // Float samples from the input's bits: NaN, infinities and huge values
    // included, which the conversions must clamp.
    std::vector<float> floats(count);
    const std::size_t from_input = std::min(count * sizeof(float), in.rest_size());
    if (from_input != 0) std::memcpy(floats.data(), in.rest(), from_input);
    image.pixels = std::move(floats);
  }
  return image;
}

std::size_t sample_count(const VTR::Image& image) {
  return std::visit([](const auto& samples) { return samples.size(); }, image.pixels);
}

// Whether the image's rectangle fits into the world and both pitches span a
// row of the pixels the conversion moves.
bool fits(const VTR::Image& image, const PF_LayerDef& world, std::int32_t format) {
  if (image.width == 0 || image.height == 0) return false;
  if (world.width < image.width || world.height < image.height) return false;
  const std::int64_t sample = image.bit_depth == 8 ? 1 : 4;
  const std::int64_t moved = (image.channels == 3 ? 3 : 4) * sample;
  if (std::int64_t{image.width} * image.channels * sample < image.width * moved) return false;
  return world.rowbytes < 0 || world.rowbytes >= image.width * world_pixel_bytes(format);
}

bool storage_matches(const VTR::Image& image) {
  return (image.bit_depth == 8) == std::holds_alternative<std::vector<std::uint8_t>>(image.pixels);
}

// The world's bytes outside the image's rectangle, row padding included.
bool outside_rectangle_unchanged(const FuzzWorld& world, const std::vector<std::uint8_t>& before,
                                 const VTR::Image& image, std::int32_t format) {
  const std::int64_t pitch = world.def.rowbytes < 0 ? -world.def.rowbytes : world.def.rowbytes;
  const std::int64_t written = image.width * world_pixel_bytes(format);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::int64_t stored_row = static_cast<std::int64_t>(i) / pitch;
    const std::int64_t row =
        world.def.rowbytes < 0 ? world.def.height - 1 - stored_row : stored_row;
    const std::int64_t column = static_cast<std::int64_t>(i) % pitch;
    const bool inside = row < image.height && column < written;
    if (!inside && world.memory[i] != before[i]) return false;
  }
  return true;
}

void image_into_world(Input& in) {
  const std::int32_t format = kFormats[in.byte() % 5];
  FuzzWorld world = make_world(in, format);
  const VTR::Image image = make_image(in);
  const std::vector<std::uint8_t> before = world.memory;
  PF_Err err;
  try {
    err = image2world(image, world.def, format);
  } catch (const std::bad_variant_access&) {
    if (storage_matches(image)) std::abort();
    if (world.memory != before) std::abort();
    return;
  }
  if (!storage_matches(image)) std::abort();
  const bool expected =
      fits(image, world.def, format) &&
      sample_count(image) >= std::size_t{image.width} * image.height * image.channels;
  if ((err == PF_Err_NONE) != expected) std::abort();
  if (err != PF_Err_NONE && err != PF_Err_INTERNAL_STRUCT_DAMAGED) std::abort();
  if (err != PF_Err_NONE && world.memory != before) std::abort();
  if (err == PF_Err_NONE && !outside_rectangle_unchanged(world, before, image, format))
    std::abort();
}

void world_into_image(Input& in) {
  const std::int32_t format = kFormats[in.byte() % 5];
  FuzzWorld world = make_world(in, format);
  VTR::Image image = make_image(in);
  const std::vector<std::uint8_t> world_before = world.memory;
  PF_Err err;
  try {
    err = world2image(world.def, image, format);
  } catch (const std::bad_variant_access&) {
    if (storage_matches(image)) std::abort();
    return;
  }
  if (world.memory != world_before) std::abort();  // the world is only read
  if (err != PF_Err_NONE && err != PF_Err_INTERNAL_STRUCT_DAMAGED) std::abort();
  if ((err == PF_Err_NONE) != fits(image, world.def, format)) std::abort();
  if (err == PF_Err_NONE &&
      sample_count(image) != std::size_t{image.width} * image.height * image.channels) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  if (in.byte() & 1) {
    image_into_world(in);
  } else {
    world_into_image(in);
  }
  return 0;
}
