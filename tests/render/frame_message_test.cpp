/*
 * Checks the message panel drawn over a frame, first as computed numbers and then as pixels.
 * message_layout turns width, height and scale into rows and columns, and draw_frame_message
 * follows that layout to darken a band, paint a disc and blend three lines of text into the image.
 * The pixel tests take their expected rows and columns from the same layout figures, so a change
 * of layout shows in both. Images are built fresh in each test and start with all samples zero.
 * The last test pins the font's metrics, on which glyph positions depend.
 */
#include "orvanel/render/frame_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orvanel/render/embedded_font.h"

namespace orvanel::render {
namespace {

VTR::Image make_image(int width, int height, int bit_depth, int channels = 3) {
  return VTR::Image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    static_cast<std::uint16_t>(channels), static_cast<std::uint16_t>(bit_depth),
                    1.0f, 0, 1.0f);
}

std::vector<float>& floats(VTR::Image& image) {
  return std::get<std::vector<float>>(image.pixels);
}
std::vector<std::uint8_t>& bytes(VTR::Image& image) {
  return std::get<std::vector<std::uint8_t>>(image.pixels);
}

struct Rgbf {
  float r, g, b;
};
Rgbf at(VTR::Image& image, int x, int y) {
  const std::size_t i = (std::size_t(y) * image.width + x) * image.channels;
  auto& s = floats(image);
  return {s[i], s[i + 1], s[i + 2]};
}

// White text over a mid-grey or darkened background: only glyphs are this bright.
bool is_text(const Rgbf& p) {
  // Every channel must pass, which leaves out the disc although it stands beside the title's rows:
  // its colour is not bright in all three.
  return p.r > 0.6f && p.g > 0.6f && p.b > 0.6f;
}

TEST(MessageLayout, SizesFollowTheSquareRootOfWidthTimesScaleWithMinimums) {
  // At 1920 x 1080 the lines take 74 + 42 + 34 rows and the gaps 36, a block of 186, so its top is
  // (1080 - 186) / 2 = 447 and the band runs one gap of 18 beyond it each way, 429 to 651. A width
  // times scale of 480, a quarter of 1920, halves the title to 37. In the 100-row frame the top
  // goes to -43 but the band is clamped to the frame. Scales that are zero, negative, NaN or
  // infinite give the minimum sizes.
  const struct {
    int width, height;
    float scale;
    int title, subtitle, detail, gap, block_top, band_first, band_end;
  } cases[] = {
      {1920, 1080, 1.0f, 74, 42, 34, 18, 447, 429, 651},
      {960, 540, 0.5f, 37, 21, 17, 10, 222, 212, 327},
      {3840, 2160, 1.0f, 104, 60, 48, 26, 948, 922, 1238},
      {100, 100, 1.0f, 16, 12, 10, 10, 21, 11, 89},
      {1920, 100, 1.0f, 74, 42, 34, 18, -43, 0, 100},  // lower than the block
      {1920, 1080, 0.0f, 16, 12, 10, 10, 511, 501, 579},
      {1920, 1080, -1.0f, 16, 12, 10, 10, 511, 501, 579},
      {1920, 1080, std::numeric_limits<float>::quiet_NaN(), 16, 12, 10, 10, 511, 501, 579},
      {1920, 1080, std::numeric_limits<float>::infinity(), 16, 12, 10, 10, 511, 501, 579},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.scale));
    const MessageLayout l = message_layout(c.width, c.height, c.scale);
    EXPECT_EQ(l.title_height, c.title);
    EXPECT_EQ(l.subtitle_height, c.subtitle);
    EXPECT_EQ(l.detail_height, c.detail);
    EXPECT_EQ(l.gap, c.gap);
    EXPECT_EQ(l.block_top, c.block_top);
    EXPECT_EQ(l.band_first_row, c.band_first);
    EXPECT_EQ(l.band_end_row, c.band_end);
  }
  // The remaining fields add up from the same figures: the disc centre is 18 + 24 = 42 from the
  // left, text starts at 42 + 24 + 18 = 84, and the subtitle at 447 + 74 + 9 = 530.
  const MessageLayout full = message_layout(1920, 1080, 1.0f);
  EXPECT_EQ(full.half_gap, 9);
  EXPECT_EQ(full.block_height, 186);
  EXPECT_EQ(full.disc_radius, 24);
  EXPECT_EQ(full.disc_centre_x, 42);
  EXPECT_EQ(full.disc_centre_y, 483);
  EXPECT_EQ(full.text_x, 84);
  EXPECT_EQ(full.title_y, 447);
  EXPECT_EQ(full.subtitle_y, 530);
  EXPECT_EQ(full.detail_y, 581);
  // An absurd scale cannot ask for glyphs larger than memory.
  EXPECT_LE(message_layout(65535, 100, 1e30f).title_height, 4096);
}

TEST(FrameMessage, FullHdPanelPutsBandDiscAndLinesWhereTheLayoutSays) {
  VTR::Image image = make_image(1920, 1080, 32);
  floats(image).assign(floats(image).size(), 0.5f);
  draw_frame_message(image, "Can't connect to the VANTIR gjpq", "Please start or restart it.",
                     "Then, click the Reconnect button from this plugin.", 1.0f);

  // Band: rows 429 to 650 at 40 %, seen at the far right where nothing else is drawn.
  for (int y : {0, 428, 651, 1079}) EXPECT_FLOAT_EQ(at(image, 1900, y).r, 0.5f) << y;
  for (int y : {429, 500, 650}) EXPECT_FLOAT_EQ(at(image, 1900, y).g, 0.2f) << y;

  // Disc: radius 24 around (42, 483), solid, edges included.
  for (auto [x, y] : {std::pair{42, 483}, {66, 483}, {18, 483}, {42, 459}, {42, 507}, {59, 499}}) {
    const Rgbf p = at(image, x, y);
    EXPECT_FLOAT_EQ(p.r, kMessageDiscColour.red) << x << "," << y;
    EXPECT_FLOAT_EQ(p.g, kMessageDiscColour.green) << x << "," << y;
    EXPECT_FLOAT_EQ(p.b, kMessageDiscColour.blue) << x << "," << y;
  }
  // (60, 500) is 18 and 17 away from the centre, and 324 + 289 = 613 exceeds 24 squared, 576; (59,
  // 499) above gives 545 and is inside. Outside the disc the band shows, 0.5 * 0.4 = 0.2.
  for (auto [x, y] : {std::pair{67, 483}, {42, 508}, {60, 500}, {17, 483}}) {
    EXPECT_FLOAT_EQ(at(image, x, y).r, 0.2f) << x << "," << y;
  }

  // Text: each line's glyphs stay within its own rows and start at column 84.
  const struct { int first, end; } lines[] = {{447, 447 + 74}, {530, 530 + 42}, {581, 581 + 34}};
  int leftmost = 1920;
  for (const auto& line : lines) {
    // These starting values make a line without glyphs fail: bottom - top is then -1081, which
    // only the third check below catches.
    int top = 1080, bottom = -1;
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        // The window reaches five rows past the line so that a glyph leaving its rows is seen, yet
        // stays short of the next line, nine rows away.
        if (!is_text(at(image, x, y)) || y < line.first - 5 || y >= line.end + 5) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        leftmost = std::min(leftmost, x);
      }
    }
    EXPECT_GE(top, line.first);
    EXPECT_LT(bottom, line.end);
    EXPECT_GT(bottom - top, (line.end - line.first) / 2) << "line from row " << line.first;
  }
  EXPECT_GE(leftmost, 84);
  EXPECT_LE(leftmost, 84 + 8);
  // Nothing white outside the three lines.
  for (int y = 0; y < 1080; ++y) {
    if (y >= 447 && y < 615) continue;
    for (int x = 0; x < 1920; ++x) ASSERT_FALSE(is_text(at(image, x, y))) << x << "," << y;
  }
}

TEST(FrameMessage, SmallFramesGetTheMinimumSizesAndLowFramesAreBandedWhole) {
  VTR::Image small = make_image(100, 100, 8);
  bytes(small).assign(bytes(small).size(), 100);
  draw_frame_message(small, "T", "", "", 1.0f);
  // Column 99 lies right of the disc and the single T, so it shows bare band: rows 11 to 88 fall
  // from 100 to 40.
  auto sample = [&](int x, int y) { return bytes(small)[(y * 100 + x) * 3]; };
  EXPECT_EQ(sample(99, 10), 100);
  EXPECT_EQ(sample(99, 11), 40);
  EXPECT_EQ(sample(99, 88), 40);
  EXPECT_EQ(sample(99, 89), 100);
  EXPECT_EQ(sample(15, 29), 42);  // disc of radius 5 at (15, 28)
  EXPECT_EQ(sample(15, 34), 40);

  // 100 rows under a 186-row block: every row darkened, glyph rows above the
  // top and below the bottom skipped.
  VTR::Image low = make_image(1920, 100, 8);
  bytes(low).assign(bytes(low).size(), 200);
  draw_frame_message(low, "Title line that runs on and on and on past the right edge of the frame",
                     "Subtitle", "Detail", 1.0f);
  // Column 0 is left of the disc, which begins at column 18, so each row shows the darkening
  // alone, 200 * 0.4 = 80.
  for (int y = 0; y < 100; ++y) EXPECT_EQ(bytes(low)[(y * 1920) * 3], 80) << y;
  // The long title is not cut short: its glyphs reach the last columns.
  int bright_at_edge = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 1890; x < 1920; ++x) bright_at_edge += bytes(low)[(y * 1920 + x) * 3] > 150;
  EXPECT_GT(bright_at_edge, 0);
}

TEST(FrameMessage, LowDownsampleDrawsNothing) {
  for (const float downsample : {0.0f, 0.05f, 0.0999f, -1.0f}) {
    VTR::Image image = make_image(320, 180, 8);
    image.downsample = downsample;
    bytes(image).assign(bytes(image).size(), 90);
    const auto before = bytes(image);
    draw_frame_message(image, "Title", "Subtitle", "Detail", 1.0f);
    EXPECT_EQ(bytes(image), before) << downsample;
  }
  VTR::Image drawn = make_image(320, 180, 8);
  drawn.downsample = 0.1f;
  draw_frame_message(drawn, "Title", "", "", 1.0f);
  // Darkening black leaves it black, so a sample other than zero must come from the disc or the
  // title.
  EXPECT_NE(std::count(bytes(drawn).begin(), bytes(drawn).end(), 0), 320 * 180 * 3);
}

TEST(FrameMessage, ByteAndFloatImagesGiveTheSamePictureUpToRounding) {
  const int width = 640, height = 360;
  VTR::Image byte_image = make_image(width, height, 8);
  VTR::Image float_image = make_image(width, height, 32);
  for (int i = 0; i < width * height * 3; ++i) {
    const auto value = static_cast<std::uint8_t>((i * 7) % 256);
    bytes(byte_image)[i] = value;
    floats(float_image)[i] = value / 255.0f;
  }
  const char* texts[] = {"Error in Dravo VANTIR", "Plugin 'x' not found", "Check logs for details"};
  draw_frame_message(byte_image, texts[0], texts[1], texts[2], 1.0f);
  draw_frame_message(float_image, texts[0], texts[1], texts[2], 1.0f);
  // Bytes truncate once when darkened and again at each blend of a glyph.
  int changed = 0;
  for (int i = 0; i < width * height * 3; ++i) {
    const float as_bytes = floats(float_image)[i] * 255.0f;
    // A byte of 14 darkens to 5 where the float keeps 5.6; such losses add up over the darkening
    // and the blends, hence the room of 3.
    ASSERT_NEAR(bytes(byte_image)[i], as_bytes, 3.0) << "sample " << i;
    changed += bytes(byte_image)[i] != (i * 7) % 256;
  }
  EXPECT_GT(changed, width * 50);
}

TEST(DrawText, BytesFromEightyHexDrawGlyphZeroAndAdvanceOneCell) {
  auto drawn = [](const std::string& text) {
    VTR::Image image = make_image(200, 60, 8);
    draw_text(image, text, 10, 5, 40.0f, kMessageTextColour);
    return bytes(image);
  };
  // Glyph 0 of this font has no outline, so the byte leaves no mark, but it
  // still takes one cell: the M lands where it lands after a space, not at 10.
  const auto high = drawn("\x80M");
  EXPECT_EQ(high, drawn("\xFFM"));
  EXPECT_EQ(high, drawn("\x01M"));  // a code the character map lacks
  EXPECT_EQ(high, drawn(" M"));
  EXPECT_NE(high, drawn("M"));
}

TEST(DrawText, EmptyLinesDrawNothingAndOtherLinesKeepTheirPlaces) {
  auto panel = [](const char* subtitle) {
    VTR::Image image = make_image(480, 270, 8);
    draw_frame_message(image, "Title", subtitle, "Detail", 1.0f);
    return bytes(image);
  };
  const auto full = panel("Subtitle");
  const auto without = panel("");
  const MessageLayout l = message_layout(480, 270, 1.0f);
  for (int y = 0; y < 270; ++y) {
    const bool subtitle_rows = y >= l.subtitle_y && y < l.subtitle_y + l.subtitle_height;
    for (int x = 0; x < 480 * 3; ++x) {
      const std::size_t i = std::size_t(y) * 480 * 3 + x;
      if (!subtitle_rows) {
        ASSERT_EQ(full[i], without[i]) << x / 3 << "," << y;
      }
      // Without text the subtitle rows are plain band: black stays black.
      if (subtitle_rows && x / 3 >= l.text_x) {
        ASSERT_EQ(without[i], 0) << x / 3 << "," << y;
      }
    }
  }
  EXPECT_NE(full, without);
}

TEST(FrameMessage, OddImagesAreNeverWrittenOutsideTheirSamples) {
  // Storage shorter than the fields say: only whole pixels inside it change.
  VTR::Image short_image = make_image(200, 100, 8);
  // Sixty whole rows and two loose bytes, while the image still claims 100 rows. The two bytes are
  // no full pixel and must keep their 10.
  bytes(short_image).assign(200 * 60 * 3 + 2, 10);
  draw_frame_message(short_image, "Title", "Subtitle", "Detail", 1.0f);
  EXPECT_EQ(bytes(short_image).size(), 200u * 60 * 3 + 2);
  EXPECT_EQ(bytes(short_image)[200 * 60 * 3], 10);
  EXPECT_EQ(bytes(short_image)[200 * 60 * 3 + 1], 10);
  EXPECT_EQ(bytes(short_image)[(40 * 200 + 199) * 3], 4);  // in the band

  // Four channels: the fourth sample is left alone.
  VTR::Image four = make_image(200, 100, 32, 4);
  floats(four).assign(floats(four).size(), 0.75f);
  draw_frame_message(four, "Title", "Subtitle", "Detail", 1.0f);
  for (std::size_t i = 3; i < floats(four).size(); i += 4) ASSERT_EQ(floats(four)[i], 0.75f);
  EXPECT_FLOAT_EQ(floats(four)[(50 * 200 + 199) * 4], 0.3f);

  // Fewer than three channels hold no colour: nothing is drawn.
  for (int channels : {1, 2}) {
    VTR::Image thin = make_image(200, 100, 8, channels);
    bytes(thin).assign(bytes(thin).size(), 50);
    draw_frame_message(thin, "Title", "Subtitle", "Detail", 1.0f);
    EXPECT_EQ(bytes(thin), std::vector<std::uint8_t>(200 * 100 * channels, 50)) << channels;
  }

  // Discs and text far outside the image.
  VTR::Image image = make_image(50, 50, 8);
  // Centre plus or minus radius leaves the range of int in the second call, and the text start
  // passes it after a few cells; both must be clipped without a write. The last call lies inside
  // the image, so only its zero height keeps it from drawing.
  fill_disc(image, -1000000, 25, 10, kMessageDiscColour);
  fill_disc(image, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 5,
            kMessageDiscColour);
  draw_text(image, "far", std::numeric_limits<int>::max() - 10, -1000, 20.0f, kMessageTextColour);
  draw_text(image, "zero", 0, 0, 0.0f, kMessageTextColour);
  EXPECT_EQ(bytes(image), std::vector<std::uint8_t>(50 * 50 * 3, 0));
}

TEST(PanelPainting, DarkenRowsAndFillDiscFollowTheirRules) {
  VTR::Image image = make_image(9, 9, 8);
  for (std::size_t i = 0; i < bytes(image).size(); ++i) bytes(image)[i] = 255 - i % 7;
  const auto before = bytes(image);
  // The end row is exclusive, so 5 to 5 is empty, and a reversed range counts as empty too.
  darken_rows(image, 5, 5);
  darken_rows(image, 7, 2);
  EXPECT_EQ(bytes(image), before);
  // The first row is clamped to 0, leaving rows 0 and 1, which are 54 samples. Results truncate:
  // 254 becomes 101, not 102.
  darken_rows(image, -3, 2);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::uint8_t expected = i < 2 * 9 * 3 ? std::uint8_t(before[i] * 0.4f) : before[i];
    ASSERT_EQ(bytes(image)[i], expected) << i;
  }

  VTR::Image disc = make_image(9, 9, 8);
  fill_disc(disc, 4, 4, 2, {1.0f, 0.5f, 0.0f});
  int painted = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      const std::uint8_t* p = &bytes(disc)[(y * 9 + x) * 3];
      // Radius 2 covers rows of 1, 3, 5, 3 and 1 pixels, the 13 counted below. Half of 255
      // truncates to 127.
      const bool inside = (x - 4) * (x - 4) + (y - 4) * (y - 4) <= 4;
      EXPECT_EQ(p[0], inside ? 255 : 0) << x << "," << y;
      EXPECT_EQ(p[1], inside ? 127 : 0) << x << "," << y;
      painted += inside;
    }
  }
  EXPECT_EQ(painted, 13);
}

TEST(EmbeddedFont, IsRobotoMonoBoldWithTheMetricsThePanelsUse) {
  const auto font = embedded_font();
  ASSERT_EQ(font.size(), 87696u);
  // The 'head' table's revision (16.16 fixed) tells the file's version: 3.001.
  const auto u16 = [&](std::size_t at) { return unsigned(font[at]) << 8 | font[at + 1]; };
  const auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) << 16 | u16(at + 2); };
  double revision = 0;
  for (unsigned t = 0; t < u16(4); ++t) {
    // The table directory starts after a 12-byte header and has 16 bytes per table, with the
    // table's offset at byte 8. Without a 'head' table revision stays 0 and the check fails.
    const std::size_t record = 12 + 16 * t;
    if (std::memcmp(&font[record], "head", 4) == 0) revision = u32(u32(record + 8) + 4) / 65536.0;
  }
  EXPECT_NEAR(revision, 3.001, 0.0005);

  const FontMetrics metrics = embedded_font_metrics();
  EXPECT_EQ(metrics.ascent, 2146);
  EXPECT_EQ(metrics.descent, -555);
  EXPECT_GT(metrics.glyph_count, 200);
  // Equal smallest and largest advances mean that every glyph is one cell wide; the DrawText test
  // needs this for its bytes to take the same room as a space.
  EXPECT_EQ(metrics.min_advance, 1229);
  EXPECT_EQ(metrics.max_advance, 1229);
  EXPECT_EQ(metrics.kerned_pairs, 0);
}

}  // namespace
}  // namespace orvanel::render
