#pragma once

// The SmartFX callbacks: layers checked out in pre-render, their pixels and
// the output world taken in the render. What a frame checked out lives in
// its PF_ProgressInfo, used by the one thread that renders the frame, so
// these callbacks share no state between frames and take no lock of their
// own.

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::host {

PF_PreRenderCallbacks* pre_render_callbacks();
PF_SmartRenderCallbacks* smart_render_callbacks();

}  // namespace orvanel::host
