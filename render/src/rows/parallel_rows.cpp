/*
 * Applies a per-pixel routine across an image, handing rows to for_each_row and walking each row
 * from left to right. Arguments are checked first, so the row code can rely on positive sizes and
 * on pitches that hold a full row. The pixel types serve only for their sizes, and the template is
 * instantiated here for a fixed list of size pairs; a new pair needs its own line in that list.
 */
#include "orvanel/render/parallel_rows.h"

#include <sstream>

#include "orvanel/diagnostics/console.h"
#include "row_iteration.h"

namespace orvanel::render {
namespace detail {

// Returns true when the call must not go ahead, after logging why. The size test comes first
// because a negative width, cast to unsigned below, would become a huge row length.
bool refuse_rows(bool any_null, std::int32_t width, std::int32_t height, std::int64_t source_pitch,
                 std::size_t in_size, std::int64_t destination_pitch, std::size_t out_size) {
  if (any_null || width < 1 || height < 1) {
    diagnostics::error_console_lines("iterateParallelRaw: Invalid parameters\n");
    return true;
  }
  // A negative pitch walks bottom-up buffers downwards from their first row;
  // its magnitude must still hold a row, or two rows share bytes and two
  // workers write them at once.
  const auto magnitude = [](std::int64_t pitch) {
    // Negating after the cast is defined even for the lowest 64-bit value, whose magnitude does
    // not fit the signed type. A pitch of -5760 gives 5760.
    return pitch < 0 ? 0 - static_cast<std::uint64_t>(pitch) : static_cast<std::uint64_t>(pitch);
  };
  const auto row_in = static_cast<std::uint64_t>(width) * in_size;
  const auto row_out = static_cast<std::uint64_t>(width) * out_size;
  // Equality passes: 1920 pixels of 3 bytes accept a pitch of 5760 or -5760 and refuse 5759.
  if (magnitude(source_pitch) >= row_in && magnitude(destination_pitch) >= row_out) {
    return false;
  }
  std::ostringstream text;
  text << "iterateParallelRaw: Invalid pitch\n"
       << "Source Pitch [" << source_pitch << "] < width [" << width << "] * sizeof(InPixel) ["
       << in_size << "]\n"
       << "Destination Pitch [" << destination_pitch << "] < width [" << width
       << "] * sizeof(OutPixel) [" << out_size << "]\n";
  diagnostics::error_console_lines(text.str());
  return true;
}

}  // namespace detail

// Returns true on refusal, with the destination untouched, and false otherwise. The routine's own
// result is ignored, so it cannot stop the loop or report a failure.
template <typename InPixel, typename OutPixel>
bool iterateParallelRaw(PixelConverter routine, void* context, const std::uint8_t* source,
                        std::int64_t source_pitch, std::uint8_t* destination,
                        std::int64_t destination_pitch, std::int32_t width, std::int32_t height) {
  if (detail::refuse_rows(source == nullptr || destination == nullptr || routine == nullptr, width,
                          height, source_pitch, sizeof(InPixel), destination_pitch,
                          sizeof(OutPixel))) {
    return true;
  }
  const auto columns = static_cast<std::uint32_t>(width);
  // Rows may run on several workers at once, so the routine must cope with concurrent calls that
  // share one context.
  detail::for_each_row(height, [=](std::int32_t y) {
    const std::uint8_t* in = detail::row_start(source, source_pitch, y);
    std::uint8_t* out = detail::row_start(destination, destination_pitch, y);
    for (std::uint32_t x = 0; x < columns; ++x) {
      routine(context, x, static_cast<std::uint32_t>(y), in + std::size_t{x} * sizeof(InPixel),
              out + std::size_t{x} * sizeof(OutPixel));
    }
  });
  return false;
}

// Host pixels are 4, 8 or 16 bytes, image pixels 3, 4, 12 or 16: every pair a
// conversion between the two needs, in either direction.
#define ORVANEL_ITERATE_ROWS(in, out)                                                        \
  template bool iterateParallelRaw<RawPixel<in>, RawPixel<out>>(                             \
      PixelConverter, void*, const std::uint8_t*, std::int64_t, std::uint8_t*, std::int64_t, \
      std::int32_t, std::int32_t);

// world to image
ORVANEL_ITERATE_ROWS(4, 3)
ORVANEL_ITERATE_ROWS(8, 3)
ORVANEL_ITERATE_ROWS(16, 3)
ORVANEL_ITERATE_ROWS(8, 4)
ORVANEL_ITERATE_ROWS(4, 12)
ORVANEL_ITERATE_ROWS(8, 12)
ORVANEL_ITERATE_ROWS(16, 12)
ORVANEL_ITERATE_ROWS(8, 16)
// image to world
ORVANEL_ITERATE_ROWS(3, 4)
ORVANEL_ITERATE_ROWS(12, 4)
ORVANEL_ITERATE_ROWS(3, 8)
ORVANEL_ITERATE_ROWS(4, 8)
ORVANEL_ITERATE_ROWS(12, 8)
ORVANEL_ITERATE_ROWS(16, 8)
ORVANEL_ITERATE_ROWS(3, 16)
ORVANEL_ITERATE_ROWS(12, 16)
// both directions
ORVANEL_ITERATE_ROWS(4, 4)
ORVANEL_ITERATE_ROWS(16, 4)
ORVANEL_ITERATE_ROWS(4, 16)
ORVANEL_ITERATE_ROWS(16, 16)

#undef ORVANEL_ITERATE_ROWS

}  // namespace orvanel::render
