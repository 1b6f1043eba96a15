#pragma once

// One frame's parameter values, as the render command reads them.

#include <cstdint>

#include "vtr/image.h"

namespace orvanel::shell {

struct PluginParams {
  std::int32_t model = 1;      // 1-based: VarodOrod 1a, 1b, 1c
  VTR::Image target_image;     // empty when no Target Face layer is set
  std::int32_t face_mode = 2;  // 1 All, 2 First, 3 Biggest
  std::int32_t output = 1;     // 1 Result, 2 Mask
};

}  // namespace orvanel::shell
