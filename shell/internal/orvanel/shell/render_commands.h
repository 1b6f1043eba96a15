#pragma once

// The classic and smart render commands.

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

// The world's pixel-format code as the host reports it (badf when it
// cannot tell), and the first failing host code.
PF_Err get_pixel_format(const PF_EffectWorld* world, PF_InData* in_data, PF_OutData* out_data,
                        PF_PixelFormat* format);

}  // namespace orvanel::shell
