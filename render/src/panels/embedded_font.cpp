#include "orvanel/render/embedded_font.h"

#include <cstddef>

namespace orvanel::render {
namespace detail {
// Generated from the font file at build time.
extern const unsigned char roboto_mono_bold[];
extern const std::size_t roboto_mono_bold_size;
}  // namespace detail

std::span<const std::uint8_t> embedded_font() {
  return {detail::roboto_mono_bold, detail::roboto_mono_bold_size};
}

}  // namespace orvanel::render
