#include "orvanel/render/pixel_conversion.h"

#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

#include "pixel_routines.h"
#include "rows/row_iteration.h"

namespace orvanel::render {
namespace {

using detail::iterate_rows_inlined;

// A routine and the row iteration specialised for it. The plain routine is
// what the tables hand out; the specialised iteration runs the same routine
// inlined, which is what makes a frame cost about as much as copying it.
using RowRunner = bool (*)(void* context, const std::uint8_t* source, std::int64_t source_pitch,
                           std::uint8_t* destination, std::int64_t destination_pitch,
                           std::int32_t width, std::int32_t height);
struct Conversion {
  PixelConverter routine;
  RowRunner run;
};

template <std::size_t InSize, std::size_t OutSize, PixelConverter Routine>
constexpr Conversion conversion() {
  return {Routine, &iterate_rows_inlined<InSize, OutSize, Routine>};
}

// Rows: world class (8-bit, 16-bit, float); columns: image layout (RGB8,
// RGBA8, RGB float, RGBA float).
template <typename O>
constexpr Conversion kWorldToImage[3][4] = {
    {conversion<4, 3, detail::world8_to_rgb8<O>>(), conversion<4, 4, detail::world8_to_rgba8<O>>(),
     conversion<4, 12, detail::world8_to_rgb_float<O>>(),
     conversion<4, 16, detail::world8_to_rgba_float<O>>()},
    {conversion<8, 3, detail::world16_to_rgb8<O>>(),
     conversion<8, 4, detail::world16_to_rgba8<O>>(),
     conversion<8, 12, detail::world16_to_rgb_float<O>>(),
     conversion<8, 16, detail::world16_to_rgba_float<O>>()},
    {conversion<16, 3, detail::world_float_to_rgb8<O>>(),
     conversion<16, 4, detail::world_float_to_rgba8<O>>(),
     conversion<16, 12, detail::world_float_to_rgb_float<O>>(),
     conversion<16, 16, detail::world_float_to_rgba_float<O>>()},
};

template <typename O>
constexpr Conversion kImageToWorld[3][4] = {
    {conversion<3, 4, detail::rgb8_to_world8<O>>(), conversion<4, 4, detail::rgba8_to_world8<O>>(),
     conversion<12, 4, detail::rgb_float_to_world8<O>>(),
     conversion<16, 4, detail::rgba_float_to_world8<O>>()},
    {conversion<3, 8, detail::rgb8_to_world16<O>>(),
     conversion<4, 8, detail::rgba8_to_world16<O>>(),
     conversion<12, 8, detail::rgb_float_to_world16<O>>(),
     conversion<16, 8, detail::rgba_float_to_world16<O>>()},
    {conversion<3, 16, detail::rgb8_to_world_float<O>>(),
     conversion<4, 16, detail::rgba8_to_world_float<O>>(),
     conversion<12, 16, detail::rgb_float_to_world_float<O>>(),
     conversion<16, 16, detail::rgba_float_to_world_float<O>>()},
};

// By world class.
template <typename O>
constexpr Conversion kCopyAlpha[3] = {conversion<4, 4, detail::copy_alpha<O, 1>>(),
                                      conversion<8, 8, detail::copy_alpha<O, 2>>(),
                                      conversion<16, 16, detail::copy_alpha<O, 4>>()};

using Table = Conversion[3][4];

const Table& world_to_image_table(PixelOrder order) {
  return order == PixelOrder::bgra ? kWorldToImage<detail::Bgra> : kWorldToImage<detail::Argb>;
}
const Table& image_to_world_table(PixelOrder order) {
  return order == PixelOrder::bgra ? kImageToWorld<detail::Bgra> : kImageToWorld<detail::Argb>;
}

const Conversion& lookup(const Table& table, WorldClass world, ImageLayout layout) {
  return table[static_cast<int>(world)][static_cast<int>(layout)];
}

// The image's samples as raw bytes. Byte is std::uint8_t or its const form.
template <typename Byte>
struct Samples {
  Byte* data;  // null when there are none
  std::size_t count;
  std::size_t size;  // bytes of one sample
};

template <typename Byte, typename Vector>
Samples<Byte> bytes_of(Vector& samples) {
  using Sample = typename std::remove_cvref_t<Vector>::value_type;
  return {samples.empty() ? nullptr : reinterpret_cast<Byte*>(samples.data()), samples.size(),
          sizeof(Sample)};
}

// Both throw std::bad_variant_access when the storage does not match the bit
// depth (bytes for 8, floats otherwise).
Samples<const std::uint8_t> samples_of(const VTR::Image& image) {
  if (image.bit_depth == 8) {
    return bytes_of<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(image.pixels));
  }
  return bytes_of<const std::uint8_t>(std::get<std::vector<float>>(image.pixels));
}

Samples<std::uint8_t> resized_samples_of(VTR::Image& image, std::size_t count) {
  if (image.bit_depth == 8) {
    auto& bytes = std::get<std::vector<std::uint8_t>>(image.pixels);
    if (bytes.size() != count) bytes.resize(count);
    return bytes_of<std::uint8_t>(bytes);
  }
  auto& floats = std::get<std::vector<float>>(image.pixels);
  if (floats.size() != count) floats.resize(count);
  return bytes_of<std::uint8_t>(floats);
}

std::size_t samples_needed(const VTR::Image& image) {
  return std::size_t{image.width} * image.height * image.channels;
}

std::uint64_t world_pixel_bytes(WorldClass world) {
  return std::uint64_t{4} << static_cast<int>(world);  // 4, 8 or 16
}

// Refused like a refused iteration: converting would reach outside the world,
// or write (or read) rows that overlap because the pitch, whichever way the
// rows run, is shorter than the image's row of world pixels.
bool world_too_small(const PF_LayerDef& world, const VTR::Image& image, WorldClass world_class) {
  const std::int64_t rowbytes = world.rowbytes;
  const auto pitch = static_cast<std::uint64_t>(rowbytes < 0 ? -rowbytes : rowbytes);
  return world.width < image.width || world.height < image.height ||
         pitch < std::uint64_t{image.width} * world_pixel_bytes(world_class);
}

// An image is at most 65,535 pixels a side; a larger world would be
// converted only in part, the rest of the frame silently lost.
bool world_beyond_any_image(const PF_LayerDef& world) {
  constexpr A_long kLargestSide = 65535;
  return world.width > kLargestSide || world.height > kLargestSide;
}

std::int64_t image_pitch(const VTR::Image& image, std::size_t sample_size) {
  return static_cast<std::int64_t>(std::size_t{image.width} * image.channels * sample_size);
}

}  // namespace

WorldClass world_class_for_format(std::int32_t pixel_format) {
  switch (pixel_format) {
    case PF_PixelFormat_ARGB128:
    case PrPixelFormat_ARGB_4444_32f:
    case PrPixelFormat_BGRA_4444_32f:
      return WorldClass::float32;
    case PF_PixelFormat_ARGB64:
    case PrPixelFormat_ARGB_4444_16u:
      return WorldClass::sixteen_bit;
    default:
      return WorldClass::eight_bit;
  }
}

PixelOrder order_for_format(std::int32_t pixel_format) {
  const bool bgra =
      pixel_format == PrPixelFormat_BGRA_4444_8u || pixel_format == PrPixelFormat_BGRA_4444_32f;
  return bgra ? PixelOrder::bgra : PixelOrder::argb;
}

ImageLayout layout_for_image(std::uint16_t channels, std::uint16_t bit_depth) {
  return static_cast<ImageLayout>((channels != 3 ? 1 : 0) + (bit_depth == 8 ? 0 : 2));
}

PixelConverter world_to_image_routine(WorldClass world, ImageLayout layout, PixelOrder order) {
  return lookup(world_to_image_table(order), world, layout).routine;
}

PixelConverter image_to_world_routine(WorldClass world, ImageLayout layout, PixelOrder order) {
  return lookup(image_to_world_table(order), world, layout).routine;
}

PF_Err world2image(const PF_LayerDef& world, VTR::Image& image, std::int32_t pixel_format) {
  const WorldClass world_class = world_class_for_format(pixel_format);
  const Conversion& conversion =
      lookup(world_to_image_table(order_for_format(pixel_format)), world_class,
             layout_for_image(image.channels, image.bit_depth));
  samples_of(image);  // the storage must match the bit depth before anything else
  if (world_beyond_any_image(world) || world_too_small(world, image, world_class)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  const auto samples = resized_samples_of(image, samples_needed(image));
  const bool refused =
      conversion.run(nullptr, static_cast<const std::uint8_t*>(world.data), world.rowbytes,
                     samples.data, image_pitch(image, samples.size), image.width, image.height);
  return refused ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

PF_Err image2world(const VTR::Image& image, PF_LayerDef& world, std::int32_t pixel_format) {
  const WorldClass world_class = world_class_for_format(pixel_format);
  const Conversion& conversion =
      lookup(image_to_world_table(order_for_format(pixel_format)), world_class,
             layout_for_image(image.channels, image.bit_depth));
  const auto samples = samples_of(image);
  // Empty storage is left to the iteration, which refuses it as a null source.
  if (samples.data != nullptr && samples.count < samples_needed(image)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (world_too_small(world, image, world_class)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const bool refused = conversion.run(nullptr, samples.data, image_pitch(image, samples.size),
                                      static_cast<std::uint8_t*>(world.data), world.rowbytes,
                                      image.width, image.height);
  return refused ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

PF_Err copy_alpha(const PF_LayerDef& from, PF_LayerDef& to, std::int32_t pixel_format,
                  std::int32_t width, std::int32_t height) {
  const WorldClass world_class = world_class_for_format(pixel_format);
  const auto pixel_bytes = static_cast<std::int64_t>(world_pixel_bytes(world_class));
  const auto too_small = [&](const PF_LayerDef& world) {
    const std::int64_t pitch = world.rowbytes < 0 ? -std::int64_t{world.rowbytes} : world.rowbytes;
    return world.width < width || world.height < height || pitch < pixel_bytes * width;
  };
  if (too_small(from) || too_small(to)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const Conversion& conversion = order_for_format(pixel_format) == PixelOrder::bgra
                                     ? kCopyAlpha<detail::Bgra>[static_cast<int>(world_class)]
                                     : kCopyAlpha<detail::Argb>[static_cast<int>(world_class)];
  const bool refused =
      conversion.run(nullptr, static_cast<const std::uint8_t*>(from.data), from.rowbytes,
                     static_cast<std::uint8_t*>(to.data), to.rowbytes, width, height);
  return refused ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

}  // namespace orvanel::render
