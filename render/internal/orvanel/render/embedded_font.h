#pragma once

// The font of the message panels, compiled into the plug-in (Roboto Mono
// Bold, SIL Open Font License; see third_party/fonts/OFL.txt).

#include <cstdint>
#include <span>

namespace orvanel::render {

std::span<const std::uint8_t> embedded_font();

// What the panel layout relies on, as the embedded font states it.
struct FontMetrics {
  int ascent = 0;   // font units, from the horizontal header
  int descent = 0;  // negative: below the baseline
  int line_gap = 0;
  int glyph_count = 0;
  int min_advance = 0;  // advance widths over every glyph
  int max_advance = 0;
  int kerned_pairs = 0;  // pairs of printable ASCII characters with a kerning adjustment
};

// Parses the embedded font; all zero when it cannot be parsed.
FontMetrics embedded_font_metrics();

}  // namespace orvanel::render
