#pragma once

// The per-frame pipeline: the input frame goes to the engine's "render"
// function and the answer into the output world; when no usable picture
// comes back, the input is shown with the reason drawn across it. Returns
// PF_Interrupt_CANCEL when the host's abort answered cancel (the output is
// then left as it was), 512 when a frame could not be converted, and
// otherwise 0 or the host code a callback returned.

#include <cstdint>

#include "orvanel/host_interface/effect_api.h"
#include "orvanel/shell/core/global_data.h"
#include "orvanel/shell/core/plugin_params.h"

namespace orvanel::shell {

PF_Err UniversalRender(PF_InData* in_data, PF_LayerDef* input, PF_OutData* out_data,
                       PF_LayerDef* output, const PluginParams* params, std::int32_t bit_depth,
                       std::int32_t pixel_format, globalData* global);

}  // namespace orvanel::shell
