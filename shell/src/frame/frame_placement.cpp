/*
 * Writes the engine's whole-frame picture into an output world that may cover only part of that
 * frame. When the rectangles are equal the picture is written as it is; otherwise their overlap is
 * cropped out and written through shifted views of the input and output buffers. Both paths end in
 * the same lambda, so alpha is treated alike.
 */
#include "frame_placement.h"

#include <algorithm>
#include <cstddef>

#include "orvanel/render/image_region.h"
#include "orvanel/render/pixel_conversion.h"

namespace orvanel::shell {
namespace {

std::ptrdiff_t bytes_per_pixel(std::int32_t pixel_format) {
  switch (render::world_class_for_format(pixel_format)) {
    case render::WorldClass::float32:
      return sizeof(PF_PixelFloat);
    case render::WorldClass::sixteen_bit:
      return sizeof(PF_Pixel16);
    case render::WorldClass::eight_bit:
      break;
  }
  return sizeof(PF_Pixel8);
}

}  // namespace

bool output_is_whole_frame(const FrameContext& frame) {
  const PF_LayerDef& in = *frame.input;
  const PF_LayerDef& out = *frame.output;
  return out.origin_x == in.origin_x && out.origin_y == in.origin_y && out.width == in.width &&
         out.height == in.height;
}

PF_Err write_into_output(const FrameContext& frame, const VTR::Image& image, OutputAlpha alpha) {
  PF_LayerDef& out = *frame.output;
  const PF_LayerDef& in = *frame.input;
  if (image.width != in.width || image.height != in.height) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // The order matters: copy_alpha has to replace the alpha that the picture's conversion has just
  // written.
  const auto written = [&](const VTR::Image& part, const PF_LayerDef& in_view,
                           PF_LayerDef& out_view) {
    PF_Err err = render::image2world(part, out_view, frame.pixel_format);
    if (err == PF_Err_NONE && alpha == OutputAlpha::from_input) {
      err = render::copy_alpha(in_view, out_view, frame.pixel_format, part.width, part.height);
    }
    return err;
  };
  if (output_is_whole_frame(frame)) return written(image, in, out);
  // The output's rectangle in the frame's own pixels.
  const int left = out.origin_x - in.origin_x;
  const int top = out.origin_y - in.origin_y;
  // An output 100 wide with left = -20 gives x0 = 0 and x1 = 80: 80 columns are written, starting
  // 20 pixels into the output row.
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(left + out.width, int{image.width});
  const int y1 = std::min(top + out.height, int{image.height});
  if (x1 <= x0 || y1 <= y0) return PF_Err_NONE;
  const VTR::Image part = render::crop(image, x0, y0, x1 - x0, y1 - y0);
  const std::ptrdiff_t pixel = bytes_per_pixel(frame.pixel_format);
  // The view is a copy of the world's description over the same pixels. It keeps rowbytes, so each
  // step down still crosses a full row of the host's buffer.
  PF_LayerDef view = out;
  view.data = static_cast<std::byte*>(out.data) + std::ptrdiff_t{y0 - top} * out.rowbytes +
              std::ptrdiff_t{x0 - left} * pixel;
  view.width = x1 - x0;
  view.height = y1 - y0;
  PF_LayerDef in_view = in;
  // x0 and y0 already count from the input's corner, so left and top are not subtracted here.
  in_view.data = static_cast<std::byte*>(in.data) + std::ptrdiff_t{y0} * in.rowbytes +
                 std::ptrdiff_t{x0} * pixel;
  in_view.width = x1 - x0;
  in_view.height = y1 - y0;
  return written(part, in_view, view);
}

}  // namespace orvanel::shell
