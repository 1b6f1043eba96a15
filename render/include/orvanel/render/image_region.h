#pragma once

// Parts of engine images, for hosts that ask for part of a frame.

#include <cstdint>

#include "vtr/image.h"

namespace orvanel::render {

// The samples of the rectangle (left, top, width, height) of `image`, as an
// image of their own; the rectangle must lie inside the image, and the
// image's samples must be complete.
VTR::Image crop(const VTR::Image& image, int left, int top, int width, int height);

}  // namespace orvanel::render
