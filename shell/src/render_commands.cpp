#include "orvanel/shell/render_commands.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "orvanel/diagnostics/log.h"
#include "orvanel/platform/scope_exit.h"
#include "orvanel/render/pixel_conversion.h"
#include "orvanel/shell/core/error_names.h"
#include "orvanel/shell/core/global_data.h"
#include "orvanel/shell/core/host.h"
#include "orvanel/shell/core/plugin_params.h"
#include "orvanel/shell/handlers.h"
#include "orvanel/shell/params.h"
#include "orvanel/shell/universal_render.h"

namespace orvanel::shell {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;

// The smallest rectangle holding both; an empty rectangle holds nothing.
void grow(PF_LRect& destination, const PF_LRect& source) {
  const auto empty = [](const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; };
  if (empty(destination)) {
    destination = source;
  } else if (!empty(source)) {
    destination.left = std::min(destination.left, source.left);
    destination.top = std::min(destination.top, source.top);
    destination.right = std::max(destination.right, source.right);
    destination.bottom = std::max(destination.bottom, source.bottom);
  }
}

// Rectangles that do not meet have the empty rectangle in common, never an
// inverted one, which a host would take for a rectangle of its own.
PF_LRect intersection(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  return r.left < r.right && r.top < r.bottom ? r : PF_LRect{0, 0, 0, 0};
}

// The render checks out the whole input layer and the whole Target Face
// layer, each under an id of its own; their extents are asked for under
// two more ids and never checked out.
constexpr A_long kInputCheckout = 0;
constexpr A_long kExtentCheckout = 1;
constexpr A_long kTargetFaceCheckout = 2;
constexpr A_long kTargetFaceExtentCheckout = 3;

// A frame whose abort answered cancel is not a frame: the host must not take
// the output buffer for one. Any other failure of the frame is drawn into
// it, and the frame succeeds.
PF_Err frame_result(PF_Err frame_err) {
  return frame_err == PF_Err_INTERNAL_STRUCT_DAMAGED || frame_err == PF_Interrupt_CANCEL
             ? frame_err
             : PF_Err_NONE;
}

}  // namespace

PF_Err get_pixel_format(const PF_EffectWorld* world, PF_InData* in_data, PF_OutData* out_data,
                        PF_PixelFormat* format) {
  *format = PF_PixelFormat_INVALID;
  // Each host is asked through its own suite: Premiere's names its BGRA
  // formats, and Premiere need not offer After Effects' World Suite at all.
  if (is_premiere(in_data)) {
    SuiteScope<PF_PixelFormatSuite1> premiere(in_data, out_data);
    PrPixelFormat value = static_cast<PrPixelFormat>(PF_PixelFormat_INVALID);
    const PF_Err err = log_host_failure(premiere->GetPixelFormat(world, &value));
    if (err == PF_Err_NONE) *format = static_cast<PF_PixelFormat>(value);
    return err;
  }
  SuiteScope<PF_WorldSuite2> world_suite(in_data, out_data);
  return log_host_failure(world_suite->PF_GetPixelFormat(world, format));
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* input_world, PF_LayerDef* output_world) {
  globalData* record = global_record(in_data);
  if (record == nullptr || params == nullptr || input_world == nullptr || output_world == nullptr) {
    LogLine(LogLevel::err) << "Render: no global data or no frame, nothing rendered";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  PF_Err result = PF_Err_NONE;
  const auto frame_params = std::make_shared<PluginParams>();
  frame_params->model = params[kParamModel]->u.pd.value;

  const PF_LayerDef& target = params[kParamTargetFace]->u.ld;
  if (target.data != nullptr && target.width > 0 && target.height > 0) {
    PF_PixelFormat target_format = PF_PixelFormat_INVALID;
    result = get_pixel_format(&target, in_data, out_data, &target_format);
    frame_params->target_image =
        VTR::Image(static_cast<std::uint16_t>(target.width),
                   static_cast<std::uint16_t>(target.height), 3, 8, ratio(target.pix_aspect_ratio),
                   static_cast<std::uint16_t>(target.rowbytes), ratio(in_data->downsample_x));
    if (result == PF_Err_NONE &&
        render::world2image(target, frame_params->target_image, target_format) != PF_Err_NONE) {
      result = log_host_failure(PF_Err_INTERNAL_STRUCT_DAMAGED);
    }
  }
  frame_params->face_mode = params[kParamFaceSelection]->u.pd.value;
  frame_params->output = params[kParamOutput]->u.pd.value;

  if (result == PF_Err_NONE) {
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    result = get_pixel_format(output_world, in_data, out_data, &format);
    if (result == PF_Err_NONE) {
      // The frame's own failures are panels in the frame; only a frame that
      // could not be converted at all (512) or was cancelled (517) is one the
      // host must not use.
      result = frame_result(UniversalRender(in_data, input_world, out_data, output_world,
                                            frame_params.get(), render::bits_for_format(format),
                                            format, record));
    }
  }
  // The global data handle is not unlocked here: nothing locked it for the
  // frame, and an unlock without its lock lets a host move memory in use.
  return result;
}

PF_Err ClassicRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                     PF_LayerDef* input_world, PF_LayerDef* output_world) {
  if (params == nullptr || in_data->num_params < kParamCount) {
    return Render(in_data, out_data, params, input_world, output_world);
  }
  PF_ParamDef target{};
  const PF_Err err = log_host_failure(
      in_data->inter.checkout_param(in_data->effect_ref, kParamTargetFace, in_data->current_time,
                                    in_data->time_step, in_data->time_scale, &target));
  if (err != PF_Err_NONE) return err;
  PF_Err result = PF_Err_NONE;
  {
    const ScopeExit check_in{[&] {
      const PF_Err checked_in =
          log_host_failure(in_data->inter.checkin_param(in_data->effect_ref, &target));
      if (result == PF_Err_NONE) result = checked_in;
    }};
    // The host's array stays as it gave it; Render reads a copy of it that
    // points at the checked-out layer.
    std::vector<PF_ParamDef*> with_target(params, params + kParamCount);
    with_target[kParamTargetFace] = &target;
    result = Render(in_data, out_data, with_target.data(), input_world, output_world);
  }
  return result;
}

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
  // Checks out the whole of a layer parameter: an empty request tells the
  // layer's extent without rendering it, the whole of it is then what the
  // render takes. A layer parameter set to none has an empty extent and
  // checks out no pixels; that is no failure.
  const auto checkout_whole = [&](PF_ParamIndex layer, A_long extent_id, A_long checkout_id,
                                  PF_CheckoutResult& whole) {
    PF_RenderRequest request = extra->input->output_request;
    request.channel_mask = PF_ChannelMask_ARGB;
    request.rect = {0, 0, 0, 0};
    PF_CheckoutResult extent{};
    PF_Err err = log_host_failure(extra->cb->checkout_layer(
        in_data->effect_ref, layer, extent_id, &request, in_data->current_time, in_data->time_step,
        in_data->time_scale, &extent));
    if (err != PF_Err_NONE) return err;
    request.rect = extent.max_result_rect;
    return log_host_failure(extra->cb->checkout_layer(
        in_data->effect_ref, layer, checkout_id, &request, in_data->current_time,
        in_data->time_step, in_data->time_scale, &whole));
  };
  // Faces are found in the whole frame, whatever part of the output the
  // host wants: a face cut by the edge of a zoomed viewer must still be
  // found.
  PF_CheckoutResult whole{};
  PF_Err err = checkout_whole(kParamInput, kExtentCheckout, kInputCheckout, whole);
  if (err != PF_Err_NONE) return err;
  // The Target Face layer is checked out here too: only then does the
  // render get its pixels, and only then does the host know that the frame
  // depends on it (and renders it again when that layer changes).
  PF_CheckoutResult target_face{};
  err =
      checkout_whole(kParamTargetFace, kTargetFaceExtentCheckout, kTargetFaceCheckout, target_face);
  if (err != PF_Err_NONE) return err;
  // The output is what the host asked for, as far as the layer reaches.
  grow(extra->output->result_rect,
       intersection(extra->input->output_request.rect, whole.result_rect));
  grow(extra->output->max_result_rect, whole.max_result_rect);
  return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_EffectWorld* target_face = nullptr;  // none: no Target Face layer
  PF_Err result = log_host_failure(
      extra->cb->checkout_layer_pixels(in_data->effect_ref, kInputCheckout, &input));
  if (result == PF_Err_NONE) {
    result = log_host_failure(extra->cb->checkout_output(in_data->effect_ref, &output));
  }
  if (result == PF_Err_NONE) {
    result = log_host_failure(
        extra->cb->checkout_layer_pixels(in_data->effect_ref, kTargetFaceCheckout, &target_face));
  }

  // Slot 0 stays empty: the input comes from the checkout above.
  std::vector<std::unique_ptr<PF_ParamDef>> slots(kParamCount);
  std::vector<PF_ParamDef*> pointers(kParamCount, nullptr);
  std::vector<bool> checked_out(kParamCount, false);
  // Every slot that was checked out is checked back in, and every slot made
  // is freed, also when an exception leaves the render. A slot whose
  // checkout never happened holds nothing of the host's and is not handed
  // back.
  {
    const ScopeExit check_in{[&] {
      for (std::size_t i = 1; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        if (checked_out[i]) {
          const PF_Err err = in_data->inter.checkin_param(in_data->effect_ref, slots[i].get());
          if (err != PF_Err_NONE) {
            LogLine(LogLevel::err) << "Error: " << error_name(err);
            if (result == PF_Err_NONE) result = err;
          }
        }
        slots[i].reset();
      }
    }};
    for (int index = 1; index < kParamCount; ++index) {
      slots[index] = std::make_unique<PF_ParamDef>();
      pointers[index] = slots[index].get();
      if (index == kParamTargetFace) {
        // Its pixels came from the pre-render's checkout; checkout_param
        // would give a SmartFX effect none.
        slots[index]->param_type = PF_Param_LAYER;
        if (target_face != nullptr) slots[index]->u.ld = *target_face;
        continue;
      }
      if (result == PF_Err_NONE) {
        result = log_host_failure(in_data->inter.checkout_param(
            in_data->effect_ref, index, in_data->current_time, in_data->time_step,
            in_data->time_scale, slots[index].get()));
        checked_out[index] = result == PF_Err_NONE;
      }
    }
    if (result == PF_Err_NONE) {
      result = log_host_failure(Render(in_data, out_data, pointers.data(), input, output));
    }
  }
  return result;
}

}  // namespace orvanel::shell
