/*
 * Places and paints a message panel of three text lines and a disc across a frame. message_layout
 * turns the frame size and scale into pixel positions without touching an image, and
 * draw_frame_message paints from those numbers. The other sizes all derive from the title height,
 * which grows with the square root of width times scale.
 */
#include "orvanel/render/frame_message.h"

#include <algorithm>
#include <cmath>

namespace orvanel::render {
namespace {

constexpr float kReferenceWidth = 1920.0f;
constexpr float kTitleAtReference = 74.0f;
constexpr int kMinTitle = 16;
constexpr int kMinSubtitle = 12;
constexpr int kMinDetail = 10;
constexpr int kMinGap = 10;
// A scale far beyond any render's would ask for glyphs bigger than memory;
// nothing real comes near this title height (a 65535-pixel-wide frame at full
// size gets 432).
constexpr float kMaxTitle = 4096.0f;
constexpr float kMinDownsample = 0.1f;

// The square root softens the growth: width 1920 at scale 1 gives 74, and a quarter of that width
// still gives 37.
int title_height(int width, float scale) {
  const float radicand = static_cast<float>(width) * scale / kReferenceWidth;
  // Negative, NaN and infinite radicands all take the minimum.
  if (!(radicand >= 0.0f) || !std::isfinite(radicand)) return kMinTitle;
  const float title = std::min(kTitleAtReference * std::sqrt(radicand), kMaxTitle);
  return std::max(static_cast<int>(title), kMinTitle);
}

}  // namespace

MessageLayout message_layout(int width, int height, float scale) {
  MessageLayout l{};
  l.title_height = title_height(width, scale);
  l.subtitle_height =
      std::max(static_cast<int>(static_cast<float>(l.title_height) * 0.58f), kMinSubtitle);
  l.detail_height =
      std::max(static_cast<int>(static_cast<float>(l.title_height) * 0.47f), kMinDetail);
  l.gap = std::max(l.title_height / 4, kMinGap);
  l.half_gap = l.gap / 2;
  // At 1920x1080 and scale 1 the lines are 74, 42 and 34 high with a gap of 18, so the block is
  // 186 high and starts at row 447. The full gap counted here stays empty below the detail line.
  l.block_height = l.title_height + l.subtitle_height + l.detail_height + l.gap + 2 * l.half_gap;
  l.block_top = (height - l.block_height) / 2;
  // A frame shorter than the block makes block_top negative, so the band is cut to the frame's
  // rows.
  l.band_first_row = std::max(0, l.block_top - l.gap);
  l.band_end_row = std::min(height, l.block_top + l.block_height + l.gap);
  l.disc_radius = l.title_height / 3;
  l.disc_centre_x = l.gap + l.disc_radius;
  l.disc_centre_y = static_cast<int>(static_cast<double>(l.block_top) + 1.5 * l.disc_radius);
  // The disc's right edge plus one more gap.
  l.text_x = 2 * (l.gap + l.disc_radius);
  l.title_y = l.block_top;
  l.subtitle_y = l.title_y + l.title_height + l.half_gap;
  l.detail_y = l.subtitle_y + l.subtitle_height + l.half_gap;
  return l;
}

void draw_frame_message(VTR::Image& image, std::string_view title, std::string_view subtitle,
                        std::string_view detail, float scale) {
  if (image.downsample < kMinDownsample) return;
  const MessageLayout l = message_layout(image.width, image.height, scale);
  // Darkening comes first, or it would dim the disc and the text too.
  darken_rows(image, l.band_first_row, l.band_end_row);
  fill_disc(image, l.disc_centre_x, l.disc_centre_y, l.disc_radius, kMessageDiscColour);
  draw_text(image, title, l.text_x, l.title_y, static_cast<float>(l.title_height),
            kMessageTextColour);
  draw_text(image, subtitle, l.text_x, l.subtitle_y, static_cast<float>(l.subtitle_height),
            kMessageTextColour);
  draw_text(image, detail, l.text_x, l.detail_y, static_cast<float>(l.detail_height),
            kMessageTextColour);
}

}  // namespace orvanel::render
