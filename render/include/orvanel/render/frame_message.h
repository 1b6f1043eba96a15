#pragma once

// Message panels: a darkened band across the middle of a frame, a blue disc at
// its left and three lines of white text (title, subtitle, detail), drawn into
// an engine image before it goes to the host. Sizes follow the square root of
// the frame's width times the render's scale, with fixed minimums.
//
// The image's samples are read as interleaved, unpadded rows of `channels`
// samples (bytes or floats, whichever the storage holds); the first three of a
// pixel are red, green and blue and any further sample is left alone. Images
// of fewer than three channels get nothing drawn, and a pixel whose samples
// would pass the end of the storage is skipped.

#include <string_view>

#include "vtr/image.h"

namespace orvanel::render {

// Red, green and blue from 0 to 1. On byte samples a component becomes
// trunc(component x 255).
struct Rgb {
  float red;
  float green;
  float blue;
};

inline constexpr Rgb kMessageTextColour{1.0f, 1.0f, 1.0f};
inline constexpr Rgb kMessageDiscColour{0.16470589f, 0.75686276f, 0.94509804f};  // 42, 193, 241

// Where the parts of a panel go on a frame of the given size (pixels).
struct MessageLayout {
  int title_height;     // T
  int subtitle_height;  // S
  int detail_height;    // D
  int gap;              // G
  int half_gap;         // H
  int block_height;     // B: the three lines with their gaps
  int block_top;        // Y: may be negative on frames lower than the block
  int band_first_row;   // darkened rows: first ...
  int band_end_row;     // ... to end, end excluded
  int disc_radius;
  int disc_centre_x;
  int disc_centre_y;
  int text_x;
  int title_y;
  int subtitle_y;
  int detail_y;
};

MessageLayout message_layout(int width, int height, float scale);

// Draws the panel; nothing when the image's downsample is below 0.1. scale is
// the render's downsampling factor, 1 at full size.
void draw_frame_message(VTR::Image& image, std::string_view title, std::string_view subtitle,
                        std::string_view detail, float scale);

// Multiplies the colour samples of rows first .. end - 1 by 0.4 (byte samples
// truncated).
void darken_rows(VTR::Image& image, int first_row, int end_row);

// Paints every pixel within radius of the centre (distance squared at most
// radius squared) in colour, without blending.
void fill_disc(VTR::Image& image, int centre_x, int centre_y, int radius, Rgb colour);

// One line of the embedded font, left-aligned at x, whose ascent starts at
// row y, blended over the image by glyph coverage. Every byte is one
// character; codes the font lacks (including every byte from 0x80) draw its
// glyph 0, which has no outline in this font but still takes one cell.
// Nothing is wrapped: pixels beyond the image are skipped.
void draw_text(VTR::Image& image, std::string_view text, int x, int y, float pixel_height,
               Rgb colour);

}  // namespace orvanel::render
