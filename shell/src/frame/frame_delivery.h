#pragma once

// The last step of a frame: the engine's picture into the output world, or
// the input frame with a panel that says why there is none. The frame still
// succeeds either way; only a host code met on the way is returned.

#include <cstdint>

#include "frame_context.h"
#include "frame_exchange.h"

namespace orvanel::shell {

PF_Err deliver(FrameContext& frame, Exchange exchange, std::int32_t bit_depth);

// The input frame with the panel across it.
PF_Err show_panel(FrameContext& frame, const Panel& panel);

}  // namespace orvanel::shell
