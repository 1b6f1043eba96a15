/*
 * Turns the input world and the effect's settings into the argument dictionary for the engine. The
 * pixels are converted first, then settings and image are moved into one value. A failed
 * conversion does not stop the building: the caller has to look at frame.render_err before it
 * sends the result.
 */
#include "frame_request.h"

#include <iomanip>
#include <string>
#include <utility>

#include "orvanel/diagnostics/log.h"
#include "orvanel/render/pixel_conversion.h"

namespace orvanel::shell {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;

// Takes the lowest byte first: 0x41524742 gives "BGRA". The shifts work on an unsigned copy, so a
// negative code brings in no sign bits.
std::string format_chars(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 24)};
}

}  // namespace

VTR::Value build_request(FrameContext& frame, const PluginParams& params, std::int32_t bit_depth) {
  VTR::Image image = frame.sized_image(static_cast<std::uint16_t>(bit_depth));
  {
    const PF_InData* in_data = frame.in_data;
    // The inner block ends this line's life before the conversion starts.
    LogLine line(LogLevel::trace);
    line << ORVANEL_LOCATION << "UniversalRender: "
         << "Time: " << std::fixed << std::setprecision(3)
         << static_cast<float>(in_data->current_time) / static_cast<float>(in_data->time_scale)
         << ", [" << frame.input->width << "x" << frame.input->height << "], "
         << render::bits_for_format(frame.pixel_format) << " bit ("
         << format_chars(frame.pixel_format) << ")";
  }
  if (render::world2image(*frame.input, image, frame.pixel_format) != PF_Err_NONE) {
    frame.conversion_failed();
    FrameContext::zero_samples(image);
  }

  VTR::Value engine_params = VTR::Value::empty_dict();
  // Settings go in as the host's popup values, which count from 1, widened to 64 bits.
  engine_params["model"] = static_cast<std::int64_t>(params.model);
  engine_params["target_image"] = params.target_image.to_value();
  engine_params["face_mode"] = static_cast<std::int64_t>(params.face_mode);
  engine_params["output"] = static_cast<std::int64_t>(params.output);
  VTR::Value args = VTR::Value::empty_dict();
  // The image is moved from here on and must not be read again.
  args["image"] = std::move(image).to_value();
  args["params"] = std::move(engine_params);
  return args;
}

}  // namespace orvanel::shell
