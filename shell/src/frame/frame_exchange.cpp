/*
 * Makes the engine's "render" call for one frame and turns the outcome into an Exchange: an answer
 * without a panel, or an empty value with one. The arguments get the instance id and are then
 * moved into the call, while two hooks carry the host's abort and progress. The hooks share
 * frame.render_err: once it holds a code, neither calls the host again. Exceptions are sorted by
 * type, code and text into panel kinds.
 */
#include "frame_exchange.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "orvanel/diagnostics/log.h"
#include "orvanel/shell/core/instance_id.h"
#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "vtr/rest.h"

namespace orvanel::shell {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;

Exchange show(PanelKind kind, std::string reason = {}) {
  return {VTR::Value{}, Panel{kind, std::move(reason)}};
}

}  // namespace

Exchange exchange_with_engine(FrameContext& frame, VTR::Rest& client, VTR::Value args) {
  const auto started = std::chrono::steady_clock::now();

  if (client.link().start_attempted()) {
    LogLine(LogLevel::trace) << ORVANEL_LOCATION
                             << "UniversalRender: VTR has failed to start previously, skipping";
    return show(PanelKind::engine_not_started);
  }

  VTR::Value result;
  PF_InData* const in_data = frame.in_data;
  try {
    // Stands inside the try, so a failure to read the id also ends as a panel.
    args["instance_id"] = read_instance_id(in_data, frame.out_data);
    const VTR::AbortHook abort = [&frame, in_data] {
      if (frame.render_err == PF_Err_NONE) {
        frame.store_host_code(in_data->inter.abort(in_data->effect_ref));
      }
      // Only a cancel makes the hook answer true; another host code stays in render_err without
      // asking for the call to stop.
      return frame.render_err == PF_Interrupt_CANCEL;
    };
    const VTR::ProgressHook progress = [&frame, in_data](std::int32_t percent) {
      if (frame.render_err == PF_Err_NONE) {
        frame.store_host_code(in_data->inter.progress(in_data->effect_ref, percent, 100));
      }
    };
    // No answer larger than the biggest image the output could take is
    // buffered.
    const PF_LayerDef& output = *frame.output;
    // Negative sizes are raised to 0 before the cast: a width of -1 would become a huge size_t and
    // void the limit.
    const std::size_t answer_limit =
        VTR::image_answer_limit(static_cast<std::size_t>(std::max<A_long>(output.width, 0)),
                                static_cast<std::size_t>(std::max<A_long>(output.height, 0)));
    result = VTR::call_plugin(client, "render", std::move(args), abort, progress,
                              VTR::kCallTimeoutSeconds, answer_limit);
  } catch (const VTR::VTRErr& e) {
    LogLine(LogLevel::err) << "VTR Error in UniversalRender: " << e.message << " [" << e.detail
                           << "]";
    const std::string text = first_line(e.message);
    if (e.code == VTR::ConnectionFailed) return show(PanelKind::engine_unreachable);
    // Message and detail are tested separately, but the panel shows the message's first line even
    // when only the detail matched.
    if (e.code == VTR::ExceptionInPlugin &&
        (names_missing_plugin(e.message) || names_missing_plugin(e.detail))) {
      return show(PanelKind::plugin_missing, text);
    }
    return show(PanelKind::plugin_failed, text);
  } catch (const std::exception& e) {
    LogLine(LogLevel::err) << "Error in UniversalRender: " << e.what();
    return show(PanelKind::client_failed, first_line(e.what()));
  }

  // Reached only when the call returned. The division drops fractions: 1,999,999 ns is logged as 1
  // ms.
  LogLine(LogLevel::trace) << ORVANEL_LOCATION << "render_timer"
                           << " took "
                           << std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - started)
                                      .count() /
                                  1'000'000
                           << "ms";
  return {std::move(result), std::nullopt};
}

}  // namespace orvanel::shell
