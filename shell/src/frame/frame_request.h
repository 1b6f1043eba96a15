#pragma once

// The first step of a frame: the input world as an engine image and the
// effect's settings, as the arguments of the engine's "render" function.

#include <cstdint>

#include "frame_context.h"
#include "orvanel/shell/core/plugin_params.h"
#include "vtr/value.h"

namespace orvanel::shell {

// {"image", "params": {"model", "target_image", "face_mode", "output"}}; the
// instance id is added by the exchange. A refused conversion is noted in the
// frame (512), and the samples are zeros rather than what a kept block held.
VTR::Value build_request(FrameContext& frame, const PluginParams& params, std::int32_t bit_depth);

}  // namespace orvanel::shell
