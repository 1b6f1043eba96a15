#include "frame_delivery.h"

#include <string>
#include <utility>
#include <variant>

#include "frame_placement.h"
#include "orvanel/diagnostics/log.h"
#include "orvanel/platform/scope_exit.h"
#include "orvanel/render/frame_message.h"
#include "orvanel/render/pixel_conversion.h"

namespace orvanel::shell {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;

// A failed result names its cause in its error text.
Panel failed_result(const std::string& error) {
  const std::string text = first_line(error);
  return {names_missing_plugin(text) ? PanelKind::plugin_missing : PanelKind::result_failed, text};
}

}  // namespace

// A panel is opaque, also over a layer's transparent parts: a message that
// took the input's alpha could not be read on a keyed or masked layer. The
// effect declares PF_OutFlag2_REVEALS_ZERO_ALPHA for it.
PF_Err show_panel(FrameContext& frame, const Panel& panel) {
  const PanelText& text = panel_text(panel.kind);
  VTR::Image image = frame.sized_image(render::bits_for_format(frame.pixel_format));
  // A panel that cannot be written leaves the output as the host gave it:
  // that frame has failed. After a cancel nothing is written on purpose.
  bool written = true;
  if (frame.render_err == PF_Err_NONE &&
      render::world2image(*frame.input, image, frame.pixel_format) != PF_Err_NONE) {
    frame.conversion_failed();
    written = false;
  }
  render::draw_frame_message(image, text.title,
                             text.subtitle.empty() ? panel.reason : text.subtitle, text.detail,
                             frame.downsample);
  if (frame.render_err == PF_Err_NONE && write_into_output(frame, image) != PF_Err_NONE) {
    frame.conversion_failed();
    written = false;
  }
  return written ? PF_Err_NONE : frame.render_err;
}

PF_Err deliver(FrameContext& frame, Exchange exchange, std::int32_t bit_depth) {
  if (exchange.panel) return show_panel(frame, *exchange.panel);
  VTR::Value& result = exchange.result;
  if (result.is_none() || result.has_error()) {
    const std::string error = result.error();
    LogLine(LogLevel::err) << "UniversalRender: Result is invalid or has error: " << error;
    return show_panel(frame, failed_result(error));
  }

  // The answer's samples are taken over rather than copied, and handed to
  // the client's pool afterwards, so the next answer reuses their memory.
  VTR::Image answer;
  if (result.get_path("result.image").is_image()) {
    answer = VTR::Image::from_value(std::move(result["result"]["image"]));
  }
  const ScopeExit recycle{[&] {
    std::visit([&](auto& samples) { frame.pool.recycle(std::move(samples)); }, answer.pixels);
  }};
  LogLine(LogLevel::trace) << ORVANEL_LOCATION << "UniversalRender: VTR Image created - "
                           << "width: " << answer.width << ", height: " << answer.height
                           << ", channels: " << answer.channels
                           << ", bit_depth: " << answer.bit_depth
                           << ", rowbytes: " << answer.rowbytes
                           << ", aspect_ratio: " << answer.pix_aspect_ratio;
  const Panel unusable{PanelKind::result_unusable, {}};
  if (answer.width == 0 || answer.height == 0) {
    LogLine(LogLevel::err) << "UniversalRender: Invalid image dimensions: " << answer.width << "x"
                           << answer.height;
    return show_panel(frame, unusable);
  }
  if (answer.bit_depth != bit_depth) {
    LogLine(LogLevel::warn) << "UniversalRender: Bit depth mismatch - expected: " << bit_depth
                            << ", got: " << answer.bit_depth;
  }
  if (answer.channels != 3) {
    LogLine(LogLevel::warn) << "UniversalRender: Channel count mismatch - expected: 3 (RGB), got: "
                            << answer.channels;
  }
  // An answer that cannot be written (not the frame's size, fewer samples
  // than its size needs) is refused before anything is written; the output
  // must not keep whatever the host's buffer held, so it gets a panel.
  // The engine changes faces, not coverage: an answer without alpha keeps
  // the input's, so a keyed or masked layer stays transparent where it was.
  // Both hosts' worlds hold straight colour, so colour needs no rescaling.
  const OutputAlpha alpha =
      answer.channels == 3 ? OutputAlpha::from_input : OutputAlpha::from_image;
  const PF_LayerDef& output = *frame.output;
  if (frame.render_err == PF_Err_NONE && write_into_output(frame, answer, alpha) != PF_Err_NONE) {
    LogLine(LogLevel::err) << "UniversalRender: Result image cannot be written into the output: "
                           << answer.width << "x" << answer.height << ", " << answer.channels
                           << " channels, " << answer.sample_count() << " samples, into "
                           << output.width << "x" << output.height;
    return show_panel(frame, unusable);
  }
  return frame.render_err;
}

}  // namespace orvanel::shell
