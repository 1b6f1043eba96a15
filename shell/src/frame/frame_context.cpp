/*
 * Prepares a frame's image record and keeps the host code that its steps share. sized_image takes
 * the measures from the input and the sample memory from the pool, for a conversion to fill.
 * Delivery writes to the output only while render_err is PF_Err_NONE.
 */
#include "frame_context.h"

#include <algorithm>
#include <variant>

#include "orvanel/diagnostics/log.h"
#include "orvanel/shell/core/error_names.h"
#include "orvanel/shell/core/host.h"

namespace orvanel::shell {

using diagnostics::LogLevel;
using diagnostics::LogLine;

VTR::Image FrameContext::sized_image(std::uint16_t bit_depth) const {
  VTR::Image image;
  image.width = static_cast<std::uint16_t>(input->width);
  image.height = static_cast<std::uint16_t>(input->height);
  image.channels = 3;
  image.bit_depth = bit_depth;
  // The applied layer's pixel aspect is the host's word in in_data: a world
  // handed to a classic render need not carry it.
  image.pix_aspect_ratio = ratio(in_data->pixel_aspect_ratio);
  image.rowbytes = static_cast<std::uint16_t>(input->rowbytes);
  image.downsample = downsample;
  // Starting with std::size_t makes the whole product wide: 30000 x 30000 x 3 is 2,700,000,000
  // samples, more than a 32-bit int holds.
  const std::size_t count = std::size_t{image.width} * image.height * image.channels;
  // Any depth other than 8 gets float samples, 16 included.
  if (bit_depth == 8) {
    image.pixels = pool.bytes(count);
  } else {
    image.pixels = pool.floats(count);
  }
  return image;
}

void FrameContext::zero_samples(VTR::Image& image) {
  std::visit([](auto& samples) { std::fill(samples.begin(), samples.end(), 0); }, image.pixels);
}

void FrameContext::conversion_failed() {
  render_err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  LogLine(LogLevel::err) << "Error: " << error_name(render_err);
}

void FrameContext::store_host_code(PF_Err code) {
  render_err = code;
  if (code != PF_Err_NONE) LogLine(LogLevel::err) << "Error: " << error_name(code);
}

}  // namespace orvanel::shell
