#pragma once

// Where the output world lies over the frame the engine saw. A host that
// asks for part of a frame (a zoomed viewer, a region of interest, a mask)
// hands an output world smaller than the input, placed by its origin; the
// engine still gets the whole frame, and the output takes its part of the
// answer.

#include "frame_context.h"
#include "vtr/image.h"

namespace orvanel::shell {

// Whether the output world is the input frame's own rectangle.
bool output_is_whole_frame(const FrameContext& frame);

// What the written pixels' alpha is.
enum class OutputAlpha {
  from_image,  // the picture's own: opaque for three channels
  from_input,  // the input frame's at the same place: coverage kept
};

// Writes the part of `image` (a picture of the whole input frame) that the
// output world covers; output pixels beside the frame are left alone.
// PF_Err_INTERNAL_STRUCT_DAMAGED when the picture cannot be written, among
// others a picture whose size is not the frame's, whether the output is the
// whole frame or part of it: the rest of the output would keep whatever the
// host's buffer held.
PF_Err write_into_output(const FrameContext& frame, const VTR::Image& image,
                         OutputAlpha alpha = OutputAlpha::from_image);

}  // namespace orvanel::shell
