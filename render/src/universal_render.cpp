/*
 * Renders one frame by sending the input picture and the effect's parameters to a remote plugin
 * and writing the picture it returns into the host's output. The call runs with hooks that ask the
 * host about cancelling and report progress, and the answer is checked before it is converted
 * back. A failed call or an unusable answer ends in a panel that reports success to the host.
 * Frame carries the buffers and the first error recorded, which the hooks and later conversions
 * test before they run.
 */
#include "orvanel/render/universal_render.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iomanip>
#include <string>
#include <string_view>
#include <variant>

#include "orvanel/diagnostics/log.h"
#include "orvanel/platform/scope_exit.h"
#include "orvanel/render/frame_message.h"
#include "orvanel/render/pixel_conversion.h"
#include "orvanel/shell/core/error_names.h"
#include "orvanel/shell/core/host.h"
#include "orvanel/shell/core/instance_id.h"
#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "vtr/rest.h"

namespace orvanel::render {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;
using shell::ratio;

// Without a newline find gives npos and substr keeps the whole text. Panels show this line, while
// the log gets the full message.
std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// The two parts are searched for separately and with case: "Plugin 'x' not found" matches, "plugin
// not found" does not.
bool names_missing_plugin(std::string_view text) {
  return text.find("Plugin") != std::string_view::npos &&
         text.find("not found") != std::string_view::npos;
}

// The lowest byte becomes the first character, so 0x61626772 reads as "rgba".
std::string format_chars(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 24)};
}

// Everything one call shares between its steps.
struct Frame {
  PF_InData* in_data;
  PF_LayerDef* input;
  PF_LayerDef* output;
  std::int32_t pixel_format;
  float downsample;
  VTR::PixelPool& pool;
  // Holds the first error: conversion_failed and store_host_code are called only while this is
  // still PF_Err_NONE.
  PF_Err render_err = PF_Err_NONE;

  // The frame's image record, its samples in a block kept from an earlier
  // frame when one fits: a fresh frame-sized block costs a page fault per
  // page. Such a block still holds that frame's pixels, possibly another
  // instance's: a conversion that is refused must be followed by zeroing.
  VTR::Image sized_image(std::uint16_t bit_depth) const {
    VTR::Image image;
    image.width = static_cast<std::uint16_t>(input->width);
    image.height = static_cast<std::uint16_t>(input->height);
    image.channels = 3;
    image.bit_depth = bit_depth;
    image.pix_aspect_ratio = ratio(input->pix_aspect_ratio);
    image.rowbytes = static_cast<std::uint16_t>(input->rowbytes);
    image.downsample = downsample;
    // Widening the first factor keeps the product out of int, whose range 65535 x 65535 would
    // already pass. A 1920 x 1080 frame needs 6,220,800 samples.
    const std::size_t count = std::size_t{image.width} * image.height * image.channels;
    // The pixels variant holds bytes for 8 bits and floats for every other depth.
    if (bit_depth == 8) {
      image.pixels = pool.bytes(count);
    } else {
      image.pixels = pool.floats(count);
    }
    return image;
  }

  // A refused conversion wrote nothing: the samples must not carry what a
  // kept block held before.
  static void zero_samples(VTR::Image& image) {
    std::visit([](auto& samples) { std::fill(samples.begin(), samples.end(), 0); }, image.pixels);
  }

  void conversion_failed() {
    render_err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    LogLine(LogLevel::err) << "Error: " << shell::error_name(render_err);
  }

  void store_host_code(PF_Err code) {
    render_err = code;
    if (code != PF_Err_NONE) LogLine(LogLevel::err) << "Error: " << shell::error_name(code);
  }

  // The input frame with the reason across it; the frame still succeeds.
  PF_Err show_panel(std::string_view title, std::string_view subtitle, std::string_view detail) {
    VTR::Image panel = sized_image(bits_for_format(pixel_format));
    if (render_err == PF_Err_NONE && world2image(*input, panel, pixel_format) != PF_Err_NONE) {
      conversion_failed();
    }
    // Drawn between the two conversions, so the text lies over the input picture and is converted
    // to the output's pixel format with it.
    draw_frame_message(panel, title, subtitle, detail, downsample);
    if (render_err == PF_Err_NONE && image2world(panel, *output, pixel_format) != PF_Err_NONE) {
      conversion_failed();
    }
    return PF_Err_NONE;
  }
};

constexpr std::string_view kCantConnect = "Can't connect to the VANTIR";
constexpr std::string_view kStartIt = "Please start or restart it.";
constexpr std::string_view kCheckLogs = "Check logs for details";
constexpr std::string_view kNotInstalled = "Python plugin not installed";
constexpr std::string_view kReinstall = "Please re-install the plugin";
constexpr std::string_view kInvalidResult = "Invalid result image";
constexpr std::string_view kInvalidDimensions =
    "Python plugin returned image with invalid dimensions";
constexpr std::string_view kCheckPluginLogs = "Check plugin logs for details";

}  // namespace

PF_Err UniversalRender(PF_InData* in_data, PF_LayerDef* input, PF_OutData* out_data,
                       PF_LayerDef* output, const shell::PluginParams* params,
                       std::int32_t bit_depth, std::int32_t pixel_format,
                       shell::globalData* global) {
  // The local shared_ptr keeps the client, and with it the pool that frame refers to, alive until
  // the frame is done.
  const std::shared_ptr<VTR::Rest> client = shell::ensure_client(*global);
  Frame frame{in_data, input, output, pixel_format, ratio(in_data->downsample_x), client->pixels};

  VTR::Image image = frame.sized_image(static_cast<std::uint16_t>(bit_depth));
  {
    LogLine line(LogLevel::trace);
    line << ORVANEL_LOCATION << "UniversalRender: "
         << "Time: " << std::fixed << std::setprecision(3)
         << static_cast<float>(in_data->current_time) / static_cast<float>(in_data->time_scale)
         << ", [" << input->width << "x" << input->height << "], " << bits_for_format(pixel_format)
         << " bit (" << format_chars(pixel_format) << ")";
  }
  // A failed conversion does not stop the call, which then goes out with zeroed samples. The
  // recorded error keeps the answer from being written and is returned at the end unless a panel
  // is shown.
  if (world2image(*input, image, pixel_format) != PF_Err_NONE) {
    frame.conversion_failed();
    Frame::zero_samples(image);
  }

  VTR::Value engine_params = VTR::Value::empty_dict();
  engine_params["model"] = static_cast<std::int64_t>(params->model);
  engine_params["target_image"] = params->target_image.to_value();
  engine_params["face_mode"] = static_cast<std::int64_t>(params->face_mode);
  engine_params["output"] = static_cast<std::int64_t>(params->output);
  VTR::Value args = VTR::Value::empty_dict();
  // image is given up here; a later panel converts the input again through sized_image.
  args["image"] = std::move(image).to_value();
  args["params"] = std::move(engine_params);

  const auto started = std::chrono::steady_clock::now();

  // Checked before call_plugin, so such a frame gets its panel without trying the call.
  if (client->link().start_attempted()) {
    LogLine(LogLevel::trace) << ORVANEL_LOCATION
                             << "UniversalRender: VTR has failed to start previously, skipping";
    return frame.show_panel(kCantConnect, kStartIt,
                            "Then, click the Reconnect button from this plugin.");
  }

  VTR::Value result;
  try {
    args["instance_id"] = shell::read_instance_id(in_data, out_data);
    // Only PF_Interrupt_CANCEL stops the call. Any other error is recorded and logged, after which
    // the host is no longer asked and the answer will not be written. Both hooks hold frame by
    // reference, so they are valid only while this function runs.
    const VTR::AbortHook abort = [&frame, in_data] {
      if (frame.render_err == PF_Err_NONE) {
        frame.store_host_code(in_data->inter.abort(in_data->effect_ref));
      }
      return frame.render_err == PF_Interrupt_CANCEL;
    };
    // Shares render_err with the abort hook: a cancel returned from the progress call makes the
    // next abort query return true.
    const VTR::ProgressHook progress = [&frame, in_data](std::int32_t percent) {
      if (frame.render_err == PF_Err_NONE) {
        frame.store_host_code(in_data->inter.progress(in_data->effect_ref, percent, 100));
      }
    };
    // No answer larger than the biggest image the output could take is
    // buffered.
    const std::size_t answer_limit =
        VTR::image_answer_limit(static_cast<std::size_t>(std::max<A_long>(output->width, 0)),
                                static_cast<std::size_t>(std::max<A_long>(output->height, 0)));
    // The sizes behind answer_limit are clamped at 0 because a negative one cast to size_t would
    // become huge. args is moved from and must not be read afterwards.
    result = VTR::call_plugin(*client, "render", std::move(args), abort, progress,
                              VTR::kCallTimeoutSeconds, answer_limit);
  } catch (const VTR::VTRErr& e) {
    LogLine(LogLevel::err) << "VTR Error in UniversalRender: " << e.message << " [" << e.detail
                           << "]";
    const std::string text = first_line(e.message);
    if (e.code == VTR::ConnectionFailed) {
      return frame.show_panel(kCantConnect, kStartIt,
                              "Then, click the Reconnect button from this plugin");
    }
    // The missing plugin may be named in either text, so both are searched in full, not just the
    // first line.
    if (e.code == VTR::ExceptionInPlugin &&
        (names_missing_plugin(e.message) || names_missing_plugin(e.detail))) {
      return frame.show_panel(kNotInstalled, text, kReinstall);
    }
    return frame.show_panel("Error in Dravo VANTIR Plugin", text, kCheckLogs);
  } catch (const std::exception& e) {
    LogLine(LogLevel::err) << "Error in UniversalRender: " << e.what();
    return frame.show_panel("Generic Error in Dravo VANTIR", first_line(e.what()), kCheckLogs);
  }

  // Reached only when the call returned without an exception. The integer division drops the
  // remainder: 16,700,000 ns is logged as 16ms.
  LogLine(LogLevel::trace) << ORVANEL_LOCATION << "render_timer"
                           << " took "
                           << std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - started)
                                      .count() /
                                  1'000'000
                           << "ms";

  if (result.is_none() || result.has_error()) {
    const std::string error = result.error();
    LogLine(LogLevel::err) << "UniversalRender: Result is invalid or has error: " << error;
    const std::string text = first_line(error);
    // Only the first line is searched here, so both parts must stand on it together.
    if (names_missing_plugin(text)) return frame.show_panel(kNotInstalled, text, kReinstall);
    return frame.show_panel("Error in Dravo VANTIR", text, kCheckLogs);
  }

  // The answer's samples are taken over rather than copied, and handed to
  // the client's pool afterwards, so the next answer reuses their memory.
  VTR::Image answer;
  // Without an image at this path answer stays default-constructed and goes on to the size check
  // below.
  if (result.get_path("result.image").is_image()) {
    answer = VTR::Image::from_value(std::move(result["result"]["image"]));
  }
  // Declared after answer, so it is destroyed first and still finds the samples. It covers each
  // return below, panels included, and runs after image2world has read them.
  const ScopeExit recycle{[&] {
    std::visit([&](auto& samples) { client->pixels.recycle(std::move(samples)); }, answer.pixels);
  }};
  LogLine(LogLevel::trace) << ORVANEL_LOCATION << "UniversalRender: VTR Image created - "
                           << "width: " << answer.width << ", height: " << answer.height
                           << ", channels: " << answer.channels
                           << ", bit_depth: " << answer.bit_depth
                           << ", rowbytes: " << answer.rowbytes
                           << ", aspect_ratio: " << answer.pix_aspect_ratio;
  if (answer.width == 0 || answer.height == 0) {
    LogLine(LogLevel::err) << "UniversalRender: Invalid image dimensions: " << answer.width << "x"
                           << answer.height;
    return frame.show_panel(kInvalidResult, kInvalidDimensions, kCheckPluginLogs);
  }
  // A differing depth or channel count is only logged; whether the answer can be written is left
  // to image2world.
  if (answer.bit_depth != bit_depth) {
    LogLine(LogLevel::warn) << "UniversalRender: Bit depth mismatch - expected: " << bit_depth
                            << ", got: " << answer.bit_depth;
  }
  if (answer.channels != 3) {
    LogLine(LogLevel::warn) << "UniversalRender: Channel count mismatch - expected: 3 (RGB), got: "
                            << answer.channels;
  }
  // An answer that cannot be written (larger than the output, fewer samples
  // than its size needs) is refused before anything is written; the output
  // must not keep whatever the host's buffer held, so it gets a panel.
  if (frame.render_err == PF_Err_NONE &&
      image2world(answer, *output, pixel_format) != PF_Err_NONE) {
    LogLine(LogLevel::err) << "UniversalRender: Result image cannot be written into the output: "
                           << answer.width << "x" << answer.height << ", " << answer.channels
                           << " channels, " << answer.sample_count() << " samples, into "
                           << output->width << "x" << output->height;
    return frame.show_panel(kInvalidResult, kInvalidDimensions, kCheckPluginLogs);
  }
  // PF_Err_NONE after a written answer, otherwise the code recorded during the input conversion or
  // by a hook.
  return frame.render_err;
}

}  // namespace orvanel::render
