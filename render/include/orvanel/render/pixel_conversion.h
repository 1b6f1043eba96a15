#pragma once

// Conversion between host worlds (ARGB or BGRA pixels of 8-bit, 16-bit or
// float samples, straight colour) and engine images (interleaved RGB or RGBA,
// bytes or floats).

#include <cstdint>

#include "orvanel/host_interface/effect_api.h"
#include "orvanel/render/parallel_rows.h"
#include "vtr/image.h"

namespace orvanel::render {

// The sample type of a host world, which follows from its pixel-format code.
enum class WorldClass { eight_bit = 0, sixteen_bit = 1, float32 = 2 };

// The order of a host pixel's samples in memory: After Effects' alpha, red,
// green, blue, or Premiere's own blue, green, red, alpha.
enum class PixelOrder { argb = 0, bgra = 1 };

// The sample order and type of an image; the value is the index used by the
// conversion tables.
enum class ImageLayout { rgb8 = 0, rgba8 = 1, rgb_float = 2, rgba_float = 3 };

WorldClass world_class_for_format(std::int32_t pixel_format);
// BGRA for Premiere's BGRA codes; ARGB for every other code.
PixelOrder order_for_format(std::int32_t pixel_format);
ImageLayout layout_for_image(std::uint16_t channels, std::uint16_t bit_depth);

// Bits per channel of a host pixel-format code: 8, 10, 12, 16 or 32, and 0
// for a code it does not know.
std::uint16_t bits_for_format(std::int32_t pixel_format);

// The per-pixel routine each direction uses for a world class, a layout and
// a pixel order.
PixelConverter world_to_image_routine(WorldClass world, ImageLayout layout,
                                      PixelOrder order = PixelOrder::argb);
PixelConverter image_to_world_routine(WorldClass world, ImageLayout layout,
                                      PixelOrder order = PixelOrder::argb);

// Fills image (its own width, height, channels and bit depth) from the
// top-left corner of world; the samples are resized to width x height x
// channels when they hold another count.
// Returns PF_Err_INTERNAL_STRUCT_DAMAGED, touching nothing, when the world is
// smaller than the image, its pitch (either sign) is shorter than the image's
// row, it is more than 65,535 pixels wide or high (no image could hold all of
// it), or the row iteration refuses its arguments.
// Throws std::bad_variant_access when the image's storage does not match its
// bit depth (bytes for 8, floats otherwise).
PF_Err world2image(const PF_LayerDef& world, VTR::Image& image, std::int32_t pixel_format);

// Writes image into the top-left corner of world; the rest of the world is
// left alone. Refuses (PF_Err_INTERNAL_STRUCT_DAMAGED, touching nothing) an
// image whose samples are fewer than width x height x channels or that is
// larger than the world, a world pitch (either sign) shorter than the image's
// row, as well as whatever the row iteration refuses.
PF_Err image2world(const VTR::Image& image, PF_LayerDef& world, std::int32_t pixel_format);

// Gives the top-left width x height pixels of `to` the alpha of the same
// pixels of `from` (both of pixel_format), their colour left alone: an
// answer without alpha takes the coverage of the frame it was made from.
// Refuses (PF_Err_INTERNAL_STRUCT_DAMAGED, touching nothing) a world smaller
// than the rectangle or with a pitch (either sign) shorter than its row, as
// well as whatever the row iteration refuses.
PF_Err copy_alpha(const PF_LayerDef& from, PF_LayerDef& to, std::int32_t pixel_format,
                  std::int32_t width, std::int32_t height);

}  // namespace orvanel::render
