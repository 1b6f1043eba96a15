#pragma once

// The second step of a frame: the call of the engine's "render" function,
// with the host's abort and progress on the way. Every failure becomes the
// panel that tells it; none leaves as an exception.

#include <optional>

#include "frame_context.h"
#include "frame_panels.h"
#include "vtr/fwd.h"
#include "vtr/value.h"

namespace orvanel::shell {

struct Exchange {
  VTR::Value result;           // the engine's answer, when it answered
  std::optional<Panel> panel;  // what to show instead, when it did not
};

Exchange exchange_with_engine(FrameContext& frame, VTR::Rest& client, VTR::Value args);

}  // namespace orvanel::shell
