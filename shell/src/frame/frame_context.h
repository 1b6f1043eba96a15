#pragma once

// What one frame's steps share: the host's records for the frame, the
// output's pixel format, and the first host code a step met.

#include <cstdint>

#include "orvanel/host_interface/effect_api.h"
#include "vtr/image.h"
#include "vtr/pixel_pool.h"

namespace orvanel::shell {

struct FrameContext {
  PF_InData* in_data;
  PF_OutData* out_data;
  PF_LayerDef* input;
  PF_LayerDef* output;
  std::int32_t pixel_format;
  float downsample;
  VTR::PixelPool& pool;
  PF_Err render_err = PF_Err_NONE;

  // The frame's image record, its samples in a block kept from an earlier
  // frame when one fits: a fresh frame-sized block costs a page fault per
  // page. Such a block still holds that frame's pixels, possibly another
  // instance's: a conversion that is refused must be followed by zeroing.
  VTR::Image sized_image(std::uint16_t bit_depth) const;

  // A refused conversion wrote nothing: the samples must not carry what a
  // kept block held before.
  static void zero_samples(VTR::Image& image);

  void conversion_failed();
  void store_host_code(PF_Err code);
};

}  // namespace orvanel::shell
