// The only user of stb_truetype: its implementation is compiled here, with
// every function static to this file.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image_canvas.h"
#include "orvanel/render/embedded_font.h"
#include "orvanel/render/frame_message.h"

namespace orvanel::render {
namespace {

// stb_truetype keeps a pointer to the bytes and makes no copy, so they must outlive the fontinfo.
bool open_font(stbtt_fontinfo& font) {
  const auto bytes = embedded_font();
  return stbtt_InitFont(&font, bytes.data(), 0) != 0;
}

// Every byte is one character code, read as signed: bytes from 0x80 are
// negative codes, which no character map holds.
int glyph_for(const stbtt_fontinfo& font, char character) {
  // The explicit cast gives the same reading whether the platform's char is signed or not. Glyph 0
  // is the font's missing-character glyph, so a two-byte UTF-8 letter draws two of them.
  const int code = static_cast<signed char>(character);
  return code < 0 ? 0 : stbtt_FindGlyphIndex(&font, code);
}

// One rendered glyph: a coverage byte per pixel, row after row without padding, from 0 for
// untouched to 255 for fully covered. The offsets lead from the pen position on the baseline to
// the bitmap's top left corner, so y_offset is negative for a glyph rising above the baseline.
struct GlyphBitmap {
  struct Free {
    void operator()(unsigned char* bitmap) const { stbtt_FreeBitmap(bitmap, nullptr); }
  };
  std::unique_ptr<unsigned char, Free> coverage;
  int width = 0;
  int height = 0;
  int x_offset = 0;
  int y_offset = 0;
};

GlyphBitmap render_glyph(const stbtt_fontinfo& font, int glyph, float scale) {
  GlyphBitmap bitmap;
  bitmap.coverage.reset(stbtt_GetGlyphBitmap(&font, scale, scale, glyph, &bitmap.width,
                                             &bitmap.height, &bitmap.x_offset, &bitmap.y_offset));
  // The size may be set although no bitmap came back, as when allocation fails; zeroing it keeps
  // paint_glyph from reading through null.
  if (!bitmap.coverage) bitmap.width = bitmap.height = 0;
  return bitmap;
}

float blend(float colour, float sample, float coverage) {
  return coverage * colour + (1.0f - coverage) * sample;
}
// The weights add up to 1, so the result stays between the two inputs. The fraction is dropped:
// 255 over 101 at coverage 0.2 is 51 + 80.8, stored as 131.
std::uint8_t blend(std::uint8_t colour, std::uint8_t sample, float coverage) {
  return static_cast<std::uint8_t>(static_cast<float>(colour) * coverage +
                                   static_cast<float>(sample) * (1.0f - coverage));
}

template <typename Sample>
void paint_glyph(VTR::Image& image, std::vector<Sample>& samples, const GlyphBitmap& glyph,
                 std::int64_t left, std::int64_t top, const detail::ColourIn<Sample>& colour) {
  for (int row = 0; row < glyph.height; ++row) {
    for (int column = 0; column < glyph.width; ++column) {
      const std::size_t i = detail::pixel_index(image, samples, left + column, top + row);
      // Skipping single pixels clips a glyph at the image's edge and still paints the rest of it.
      if (i == detail::kOutside) continue;
      const float coverage =
          static_cast<float>(glyph.coverage.get()[row * glyph.width + column]) / 255.0f;
      samples[i] = blend(colour.red, samples[i], coverage);
      samples[i + 1] = blend(colour.green, samples[i + 1], coverage);
      samples[i + 2] = blend(colour.blue, samples[i + 2], coverage);
    }
  }
}

}  // namespace

void draw_text(VTR::Image& image, std::string_view text, int x, int y, float pixel_height,
               Rgb colour) {
  // A height that is not a positive number would give a meaningless scale.
  if (text.empty() || !(pixel_height > 0.0f) || !std::isfinite(pixel_height)) return;
  detail::paint_samples(image, [&](auto& samples) {
    stbtt_fontinfo font;
    if (!open_font(font)) return;
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &line_gap);
    const float scale = stbtt_ScaleForPixelHeight(&font, pixel_height);
    // y is the top of the line, but glyphs are placed from the baseline. With an ascent of 900, a
    // descent of -300 and a pixel height of 75, the scale is 0.0625 and the baseline lies 56 rows
    // below y.
    const std::int64_t baseline =
        std::int64_t{y} + static_cast<std::int64_t>(static_cast<float>(ascent) * scale);
    const auto paint = detail::colour_in(colour, samples);

    // The pen keeps its fraction and is cut to whole pixels only for painting, so the errors don't
    // add up: with advances of 10.4 the pen paints at 0, 10, 20 and 31.
    float pen = static_cast<float>(x);
    for (std::size_t n = 0; n < text.size(); ++n) {
      const int glyph = glyph_for(font, text[n]);
      const GlyphBitmap bitmap = render_glyph(font, glyph, scale);
      paint_glyph(image, samples, bitmap, static_cast<std::int64_t>(pen) + bitmap.x_offset,
                  baseline + bitmap.y_offset, paint);
      int advance = 0, left_bearing = 0;
      stbtt_GetGlyphHMetrics(&font, glyph, &advance, &left_bearing);
      pen += static_cast<float>(advance) * scale;
      // Kerning belongs to a pair of glyphs, so the last character has none.
      if (n + 1 < text.size()) {
        pen += static_cast<float>(
                   stbtt_GetGlyphKernAdvance(&font, glyph, glyph_for(font, text[n + 1]))) *
               scale;
      }
    }
  });
}

FontMetrics embedded_font_metrics() {
  FontMetrics metrics;
  stbtt_fontinfo font;
  if (!open_font(font)) return metrics;
  stbtt_GetFontVMetrics(&font, &metrics.ascent, &metrics.descent, &metrics.line_gap);
  metrics.glyph_count = font.numGlyphs;
  for (int glyph = 0; glyph < font.numGlyphs; ++glyph) {
    int advance = 0, left_bearing = 0;
    stbtt_GetGlyphHMetrics(&font, glyph, &advance, &left_bearing);
    // Glyph 0 seeds both values; compared with the initial zero, the minimum would stay at 0 for
    // positive advances.
    if (glyph == 0 || advance < metrics.min_advance) metrics.min_advance = advance;
    if (glyph == 0 || advance > metrics.max_advance) metrics.max_advance = advance;
  }
  for (int first = ' '; first <= '~'; ++first) {
    for (int second = ' '; second <= '~'; ++second) {
      if (stbtt_GetCodepointKernAdvance(&font, first, second) != 0) ++metrics.kerned_pairs;
    }
  }
  return metrics;
}

}  // namespace orvanel::render
