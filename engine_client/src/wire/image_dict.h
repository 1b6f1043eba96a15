/*
 * Copies an image's scalar fields into a dict under fixed key names, replacing entries that
 * already have those names and leaving the others alone.
 */
#pragma once

#include "vtr/image.h"
#include "vtr/value.h"

namespace VTR::detail {

// Writes every entry of the image dict except "pixels".
inline void put_image_fields(Value::Dict& d, const Image& image) {
  d.insert_or_assign("VTR_Dict_Type", Value("Image"));
  // The braces reject a narrowing conversion at compile time, so each field must widen without
  // loss.
  d.insert_or_assign("width", Value(std::int64_t{image.width}));
  d.insert_or_assign("height", Value(std::int64_t{image.height}));
  d.insert_or_assign("channels", Value(std::int64_t{image.channels}));
  d.insert_or_assign("bit_depth", Value(std::int64_t{image.bit_depth}));
  d.insert_or_assign("pix_aspect_ratio", Value(double{image.pix_aspect_ratio}));
  d.insert_or_assign("rowbytes", Value(std::int64_t{image.rowbytes}));
  d.insert_or_assign("downsample", Value(double{image.downsample}));
}

}  // namespace VTR::detail
