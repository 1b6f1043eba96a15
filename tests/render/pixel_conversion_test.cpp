/*
 * Checks the conversions between host worlds, whose pixels run A, R, G, B at three depths, and VTR
 * images, whose samples run R, G, B and optionally A as bytes or floats. The helpers carry one
 * pixel at a time as four doubles, so a single table can describe input and result for every
 * pairing. Most tests fill one side, call world2image or image2world, and read the other side
 * back; others feed mismatched sizes, pitches or storage and check that nothing was written or
 * that an exception came out. The last test compares both conversions byte for byte with the table
 * routines run through iterateParallelRaw, once per row kernel. The kernel choice outlives a call,
 * so a fixture sets it before that test and resets it afterwards.
 */
#include "orvanel/render/pixel_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "orvanel/host/world.h"
#include "orvanel/render/row_kernels.h"

namespace orvanel::render {
namespace {

using host::Depth;
using host::World;
using Quad = std::array<double, 4>;

// NaN compares unequal even to itself, so it can serve as an input here but never as an expected
// value. Tests that let it through to a float result have to compare bytes instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The code has to agree with the depth of the world it is passed with, because
// world_class_for_format sees only the code. The two deeper cases use the Pr codes, while other
// tests pass the PF codes for the same depths.
std::int32_t format_for(Depth depth) {
  switch (depth) {
    case Depth::eight:
      return PF_PixelFormat_ARGB32;
    case Depth::sixteen:
      return PrPixelFormat_ARGB_4444_16u;
    case Depth::thirty_two:
      return PrPixelFormat_ARGB_4444_32f;
  }
  // Reached only if the value is none of the listed enumerators; it also gives the function a
  // return on every path.
  return 0;
}

// Takes the values in the units of the world's depth and casts them without clamping. Callers must
// keep integer depths in range and free of NaN, since converting a double that does not fit the
// integer type is undefined behaviour. Fractions are cut off, so integer inputs should already be
// whole.
void set_pixel(World& world, int x, int y, const Quad& argb) {
  switch (world.depth()) {
    case Depth::eight:
      world.pixel8(x, y) = {static_cast<A_u_char>(argb[0]), static_cast<A_u_char>(argb[1]),
                            static_cast<A_u_char>(argb[2]), static_cast<A_u_char>(argb[3])};
      break;
    case Depth::sixteen:
      world.pixel16(x, y) = {static_cast<A_u_short>(argb[0]), static_cast<A_u_short>(argb[1]),
                             static_cast<A_u_short>(argb[2]), static_cast<A_u_short>(argb[3])};
      break;
    case Depth::thirty_two:
      world.pixel_float(x, y) = {static_cast<float>(argb[0]), static_cast<float>(argb[1]),
                                 static_cast<float>(argb[2]), static_cast<float>(argb[3])};
      break;
  }
}

// Widening to double is exact for all three sample types, so integer results can be compared with
// plain equality and floats can be narrowed again without loss.
Quad get_pixel(const World& world, int x, int y) {
  switch (world.depth()) {
    case Depth::eight: {
      const auto& p = world.pixel8(x, y);
      return {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
    }
    case Depth::sixteen: {
      const auto& p = world.pixel16(x, y);
      return {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
    }
    case Depth::thirty_two: {
      const auto& p = world.pixel_float(x, y);
      return {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
    }
  }
  // All zeros, for a depth value outside the three enumerators.
  return {};
}

// Writes only as many values as the image has channels, so a fourth value given for a
// three-channel image is ignored. The channel count must not exceed 4, because the loop indexes
// the four-element Quad with it.
void set_image_pixel(VTR::Image& image, int x, int y, const Quad& rgba) {
  // Samples are interleaved, row after row without padding. In an image 3 wide with 3 channels,
  // pixel (1, 1) starts at (1 * 3 + 1) * 3 = 12. Widening y first keeps the product out of int
  // arithmetic.
  const std::size_t first = (std::size_t(y) * image.width + x) * image.channels;
  for (int c = 0; c < image.channels; ++c) {
    // Only a depth of exactly 8 selects the byte storage, so a depth of 16 is treated as floats,
    // just as layout_for_image does. std::get throws if the variant holds the other alternative.
    if (image.bit_depth == 8) {
      std::get<0>(image.pixels)[first + c] = static_cast<std::uint8_t>(rgba[c]);
    } else {
      std::get<1>(image.pixels)[first + c] = static_cast<float>(rgba[c]);
    }
  }
}

Quad get_image_pixel(const VTR::Image& image, int x, int y) {
  // Starts at zero so that channels the image lacks read as 0 rather than as leftover values.
  Quad rgba{};
  const std::size_t first = (std::size_t(y) * image.width + x) * image.channels;
  for (int c = 0; c < image.channels && c < 4; ++c) {
    rgba[c] = image.bit_depth == 8 ? double(std::get<0>(image.pixels)[first + c])
                                   : double(std::get<1>(image.pixels)[first + c]);
  }
  return rgba;
}

// Narrows the sizes to 16 bits, so a width or height above 65535 would wrap silently; the refusal
// cases go past that limit only on the world side. The tests write samples straight after this
// call and so rely on the constructor having allocated them.
VTR::Image make_image(int width, int height, int channels, int bit_depth) {
  return VTR::Image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    static_cast<std::uint16_t>(channels), static_cast<std::uint16_t>(bit_depth),
                    1.0f, 0, 1.0f);
}

enum class Way { to_image, to_world };

// One pixel, its conversion and the result. The way also decides which channel order each Quad
// uses: {10, 20, 30, 40} read from a world has alpha 10, and arrives in a four-channel image as
// {20, 30, 40, 10}.
struct ConversionCase {
  const char* name;
  Depth depth;
  int channels;
  int bit_depth;
  Way way;
  // With a three-channel image as the source, the fourth value is never stored. The case holding
  // 99 there still expects an alpha of 255, because an image without alpha gives an opaque world.
  Quad from;      // host A, R, G, B, or image R, G, B, A
  // From floats, three-channel layouts truncate and four-channel layouts round: 0.5 * 255 = 127.5
  // gives 127 for RGB but 128 for RGBA. Full scale in a 16-bit world is 32768, not 65535, so 16384
  // becomes 0.5 as a float and 128 as a byte. Going from bytes to 16 bits rounds: 1 * 32768 / 255
  // is about 128.5 and gives 129. For a three-channel target the fourth value is not compared.
  Quad expected;  // image R, G, B, A, or host A, R, G, B
};

// Every routine of both directions, with the values where rounding, scaling
// and clamping show. Integer targets saturate: 1.5 gives the full value and a
// negative sample (or NaN) gives 0, whatever the layout.
const ConversionCase kConversionCases[] = {
    // world to image, 8-bit world
    {"8 to RGB8 drops alpha", Depth::eight, 3, 8, Way::to_image, {10, 20, 30, 40}, {20, 30, 40, 0}},
    {"8 to RGBA8 keeps alpha",
     Depth::eight,
     4,
     8,
     Way::to_image,
     {10, 20, 30, 40},
     {20, 30, 40, 10}},
    {"8 to RGB float", Depth::eight, 3, 32, Way::to_image, {0, 255, 51, 0}, {1.0, 0.2, 0.0, 0}},
    {"8 to RGBA float",
     Depth::eight,
     4,
     32,
     Way::to_image,
     {255, 0, 51, 255},
     {0.0, 0.2, 1.0, 1.0}},
    // world to image, 16-bit world
    {"16 to RGB8", Depth::sixteen, 3, 8, Way::to_image, {0, 32768, 16384, 1}, {255, 128, 0, 0}},
    {"16 to RGB8 clamps above full",
     Depth::sixteen,
     3,
     8,
     Way::to_image,
     {0, 65535, 40000, 32767},
     {255, 255, 255, 0}},
    {"16 to RGBA8",
     Depth::sixteen,
     4,
     8,
     Way::to_image,
     {16384, 32768, 0, 65535},
     {255, 0, 255, 128}},
    {"16 to RGB float",
     Depth::sixteen,
     3,
     32,
     Way::to_image,
     {0, 32768, 16384, 65535},
     {1.0, 0.5, 65535.0 / 32768, 0}},
    {"16 to RGBA float",
     Depth::sixteen,
     4,
     32,
     Way::to_image,
     {8192, 32768, 16384, 0},
     {1.0, 0.5, 0.0, 0.25}},
    // world to image, float world
    {"float to RGB8 truncates and clamps",
     Depth::thirty_two,
     3,
     8,
     Way::to_image,
     {0, 1.5, -0.2, 0.5},
     {255, 0, 127, 0}},
    {"float to RGB8 NaN is 0",
     Depth::thirty_two,
     3,
     8,
     Way::to_image,
     {0, kNaN, 1.0, 0.2},
     {0, 255, 51, 0}},
    {"float to RGBA8 rounds and clamps",
     Depth::thirty_two,
     4,
     8,
     Way::to_image,
     {0.5, 1.5, -0.2, 0.2},
     {255, 0, 51, 128}},
    {"float to RGB float copies",
     Depth::thirty_two,
     3,
     32,
     Way::to_image,
     {7, 1.5, -0.2, 0.5},
     {1.5, -0.2, 0.5, 0}},
    {"float to RGBA float reorders",
     Depth::thirty_two,
     4,
     32,
     Way::to_image,
     {0.25, 1.5, -0.2, 0.5},
     {1.5, -0.2, 0.5, 0.25}},
    // image to world, 8-bit world
    {"RGB8 to 8 is opaque", Depth::eight, 3, 8, Way::to_world, {20, 30, 40, 99}, {255, 20, 30, 40}},
    {"RGBA8 to 8", Depth::eight, 4, 8, Way::to_world, {20, 30, 40, 10}, {10, 20, 30, 40}},
    {"RGB float to 8 truncates and clamps",
     Depth::eight,
     3,
     32,
     Way::to_world,
     {1.5, -0.2, 0.5, 0},
     {255, 255, 0, 127}},
    {"RGBA float to 8 rounds and clamps",
     Depth::eight,
     4,
     32,
     Way::to_world,
     {1.5, -0.2, 0.2, 0.5},
     {128, 255, 0, 51}},
    {"RGBA float to 8 NaN is 0",
     Depth::eight,
     4,
     32,
     Way::to_world,
     {kNaN, 1.0, 0.0, kNaN},
     {0, 0, 255, 0}},
    // image to world, 16-bit world
    {"RGB8 to 16", Depth::sixteen, 3, 8, Way::to_world, {255, 0, 128, 0}, {32768, 32768, 0, 16448}},
    {"RGBA8 to 16", Depth::sixteen, 4, 8, Way::to_world, {255, 0, 1, 128}, {16448, 32768, 0, 129}},
    {"RGB float to 16 truncates and clamps",
     Depth::sixteen,
     3,
     32,
     Way::to_world,
     {1.5, -0.2, 0.5, 0},
     {32768, 32768, 0, 16384}},
    {"RGB float to 16 truncates",
     Depth::sixteen,
     3,
     32,
     Way::to_world,
     {0.99999, 0.25, 1e-9, 0},
     {32768, 32767, 8192, 0}},
    {"RGBA float to 16 rounds and clamps",
     Depth::sixteen,
     4,
     32,
     Way::to_world,
     {1.0, 2.0, 0.25, 0.5},
     {16384, 32768, 32768, 8192}},
    // image to world, float world
    {"RGB8 to float is opaque",
     Depth::thirty_two,
     3,
     8,
     Way::to_world,
     {255, 0, 51, 0},
     {1.0, 1.0, 0.0, 0.2}},
    {"RGBA8 to float",
     Depth::thirty_two,
     4,
     8,
     Way::to_world,
     {255, 0, 51, 0},
     {0.0, 1.0, 0.0, 0.2}},
    {"RGB float to float keeps range",
     Depth::thirty_two,
     3,
     32,
     Way::to_world,
     {1.5, -0.2, 0.5, 9},
     {1.0, 1.5, -0.2, 0.5}},
    {"RGBA float to float reorders",
     Depth::thirty_two,
     4,
     32,
     Way::to_world,
     {1.5, -0.2, 0.5, 0.25},
     {0.25, 1.5, -0.2, 0.5}},
};

void expect_samples(const Quad& actual, const Quad& expected, int count, bool float_target) {
  for (int i = 0; i < count; ++i) {
    if (float_target) {
      EXPECT_FLOAT_EQ(static_cast<float>(actual[i]), static_cast<float>(expected[i]))
          << "sample " << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << "sample " << i;
    }
  }
}

// Fills all six pixels with the same value, so this test pins the arithmetic and channel order of
// each routine but cannot notice pixels that swap places; the tests with position-dependent values
// cover that.
TEST(PixelConversion, EveryRoutineOverBothWorldLayouts) {
  const World::Layout layouts[] = {{.padding_bytes = 12}, {.bottom_up = true}};
  for (const auto& c : kConversionCases) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(c.name) + (layout.bottom_up ? ", bottom-up" : ", padded"));
      // Both buffers are made anew for each layout, so a result left by the previous run cannot
      // satisfy the check.
      World world(3, 2, c.depth, layout);
      VTR::Image image = make_image(3, 2, c.channels, c.bit_depth);
      if (c.way == Way::to_image) {
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x) set_pixel(world, x, y, c.from);
        ASSERT_EQ(world2image(*world.get(), image, format_for(c.depth)), PF_Err_NONE);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x)
            expect_samples(get_image_pixel(image, x, y), c.expected, c.channels, c.bit_depth != 8);
      } else {
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x) set_image_pixel(image, x, y, c.from);
        // The world is always read back with four samples, since even a three-channel image has to
        // set its alpha.
        ASSERT_EQ(image2world(image, *world.get(), format_for(c.depth)), PF_Err_NONE);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x)
            expect_samples(get_pixel(world, x, y), c.expected, 4, c.depth == Depth::thirty_two);
      }
    }
  }
}

// Pins how a routine is selected. The two unrecognised byte-order codes and the invalid format all
// fall back to the 8-bit class.
TEST(PixelConversion, WorldClassComesFromTheFormatCodeAndLayoutFromTheImage) {
  const struct {
    std::int32_t code;
    WorldClass expected;
  } formats[] = {
      {PF_PixelFormat_ARGB128, WorldClass::float32},
      {PrPixelFormat_ARGB_4444_32f, WorldClass::float32},
      {PF_PixelFormat_ARGB64, WorldClass::sixteen_bit},
      {PrPixelFormat_ARGB_4444_16u, WorldClass::sixteen_bit},
      {PF_PixelFormat_ARGB32, WorldClass::eight_bit},
      {0x61726762 /* bgra */, WorldClass::eight_bit},
      {0x61524742 /* BGRa-like */, WorldClass::eight_bit},
      {PF_PixelFormat_INVALID, WorldClass::eight_bit},
  };
  for (const auto& f : formats) EXPECT_EQ(world_class_for_format(f.code), f.expected) << f.code;
  // Three channels select an RGB layout, while 1, 2 and 4 select the four-channel one. Depth 8
  // selects bytes, while 0, 16 and 32 select floats. Changing either fallback changes how many
  // bytes per pixel get read from such images.
  EXPECT_EQ(layout_for_image(3, 8), ImageLayout::rgb8);
  EXPECT_EQ(layout_for_image(4, 8), ImageLayout::rgba8);
  EXPECT_EQ(layout_for_image(1, 8), ImageLayout::rgba8);
  EXPECT_EQ(layout_for_image(3, 16), ImageLayout::rgb_float);
  EXPECT_EQ(layout_for_image(3, 32), ImageLayout::rgb_float);
  EXPECT_EQ(layout_for_image(2, 0), ImageLayout::rgba_float);

  // A 16-bit world with a 3-channel image of bit depth 16: floats both ways.
  World world(2, 1, Depth::sixteen);
  // Red is 16384 / 32768 = 0.5, green is full scale and blue is 0. The alpha of 32768 has no place
  // in the three-channel result.
  set_pixel(world, 0, 0, {32768, 16384, 32768, 0});
  VTR::Image image = make_image(2, 1, 3, 16);
  ASSERT_EQ(world2image(*world.get(), image, PF_PixelFormat_ARGB64), PF_Err_NONE);
  expect_samples(get_image_pixel(image, 0, 0), {0.5, 1.0, 0.0, 0}, 3, true);
  // On the way back 0.25 * 32768 = 8192 and 0.5 * 32768 = 16384, while 1.5 is held at 32768 and
  // alpha is filled in as full scale.
  set_image_pixel(image, 1, 0, {0.25, 1.5, 0.5, 0});
  ASSERT_EQ(image2world(image, *world.get(), PF_PixelFormat_ARGB64), PF_Err_NONE);
  expect_samples(get_pixel(world, 1, 0), {32768, 8192, 32768, 16384}, 4, false);
}

// Alpha depends only on x and red only on y, so each pixel of the 7 by 5 grid is unique and a
// shifted, mirrored or skewed row shows up. The largest sample is 206, so all of them fit a byte.
// Source and target differ in padding and row direction, so neither pitch can stand in for the
// other.
TEST(PixelConversion, RoundTripKeepsEveryPixelInPlaceWithPaddingAndBottomUpRows) {
  const int width = 7, height = 5;
  World source(width, height, Depth::eight, {.padding_bytes = 5});
  World target(width, height, Depth::eight, {.padding_bytes = 3, .bottom_up = true});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      set_pixel(source, x, y, {double(200 + x), double(10 * y), double(x + y), double(x * y)});
  // Marks the three bytes behind each target row before converting; a routine that writes past the
  // last pixel of a row would overwrite them.
  for (int y = 0; y < height; ++y) std::memset(target.row(y) + width * 4, 0xEE, 3);

  VTR::Image image = make_image(width, height, 4, 8);
  ASSERT_EQ(world2image(*source.get(), image, PF_PixelFormat_ARGB32), PF_Err_NONE);
  // Checks the last pixel in the intermediate image: at x = 6, y = 4 the source holds alpha 206,
  // red 40, green 10 and blue 24. Without this, two matching mistakes in the two directions could
  // cancel out.
  expect_samples(get_image_pixel(image, 6, 4), {40, 10, 24, 206}, 4, false);
  ASSERT_EQ(image2world(image, *target.get(), PF_PixelFormat_ARGB32), PF_Err_NONE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) EXPECT_EQ(get_pixel(target, x, y), get_pixel(source, x, y));
    for (int pad = 0; pad < 3; ++pad)
      EXPECT_EQ(target.row(y)[width * 4 + pad], std::byte{0xEE}) << "row " << y;
  }
}

// An image smaller than the world is accepted in both directions and is neither scaled nor
// centred. World pixels outside the rectangle must keep their old values.
TEST(PixelConversion, SmallerImageWritesOnlyItsTopLeftRectangle) {
  World world(1920, 1080, Depth::eight);
  world.fill(1, 2, 3, 4);
  VTR::Image image = make_image(640, 360, 3, 8);
  // 200 differs from every channel of the fill colour, so a converted pixel (255, 200, 200, 200)
  // cannot be mistaken for an untouched one (1, 2, 3, 4).
  std::get<0>(image.pixels).assign(std::get<0>(image.pixels).size(), 200);
  ASSERT_EQ(image2world(image, *world.get(), PF_PixelFormat_ARGB32), PF_Err_NONE);
  long changed = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const auto& p = world.pixel8(x, y);
      const bool inside = x < 640 && y < 360;
      const bool is_image = p.alpha == 255 && p.red == 200 && p.green == 200 && p.blue == 200;
      const bool is_old = p.alpha == 1 && p.red == 2 && p.green == 3 && p.blue == 4;
      // ASSERT rather than EXPECT, so the first wrong pixel ends the test instead of reporting up
      // to two million failures.
      ASSERT_TRUE(inside ? is_image : is_old) << x << "," << y;
      changed += inside;
    }
  }
  EXPECT_EQ(changed, 640 * 360);

  // The other way the image takes the world's top-left corner.
  VTR::Image corner = make_image(2, 2, 3, 8);
  // This is the last pixel of the 2 by 2 corner. Its 7, 8, 9 land at the end of the image only if
  // the second row is found by the world's own pitch, not by the image's width.
  world.pixel8(1, 1) = {0, 7, 8, 9};
  ASSERT_EQ(world2image(*world.get(), corner, PF_PixelFormat_ARGB32), PF_Err_NONE);
  EXPECT_EQ(std::get<0>(corner.pixels),
            (std::vector<std::uint8_t>{200, 200, 200, 200, 200, 200, 200, 200, 200, 7, 8, 9}));
}

TEST(PixelConversion, ImageSamplesAreResizedToTheImageWhenTheirCountIsWrong) {
  World world(2, 2, Depth::thirty_two);
  world.fill(1.0, 0.5, 0.25, 0.0);
  // A 2 by 2 image with 3 channels needs 12 samples, so the runs start with none, too few and too
  // many. The comparison covers the vector's size as well as its contents, so no stale 9.0 may
  // survive.
  for (const std::size_t initial : {0u, 5u, 100u}) {
    VTR::Image image = make_image(2, 2, 3, 32);
    std::get<1>(image.pixels).assign(initial, 9.0f);
    ASSERT_EQ(world2image(*world.get(), image, PrPixelFormat_ARGB_4444_32f), PF_Err_NONE);
    EXPECT_EQ(std::get<1>(image.pixels),
              (std::vector<float>{0.5f, 0.25f, 0, 0.5f, 0.25f, 0, 0.5f, 0.25f, 0, 0.5f, 0.25f, 0}));
  }
}

TEST(PixelConversion, BottomUpWorldsConvertRowByRow) {
  World source(3, 2, Depth::eight, {.bottom_up = true});
  // Red encodes the position as 10 * y + x, so the image must begin with 0, 1, 2 and continue with
  // 10, 11, 12. Rows taken in plain memory order would come out swapped.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) source.pixel8(x, y) = {1, static_cast<A_u_char>(10 * y + x), 5, 6};
  VTR::Image image = make_image(3, 2, 3, 8);
  ASSERT_EQ(world2image(*source.get(), image, PF_PixelFormat_ARGB32), PF_Err_NONE);
  EXPECT_EQ(std::get<0>(image.pixels),
            (std::vector<std::uint8_t>{0, 5, 6, 1, 5, 6, 2, 5, 6, 10, 5, 6, 11, 5, 6, 12, 5, 6}));
  World back(3, 2, Depth::eight, {.padding_bytes = 4, .bottom_up = true});
  ASSERT_EQ(image2world(image, *back.get(), PF_PixelFormat_ARGB32), PF_Err_NONE);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back.pixel8(x, y).red, 10 * y + x);
}

// One call that must be refused, the sizes and storage it is given, and the exact text expected on
// stderr.
struct RefusalCase {
  const char* name;
  Way way;
  int world_width, world_height;
  int image_width, image_height, channels;
  // Set apart from the image's dimensions so that the two can disagree: 4 * 4 * 3 needs 48
  // samples, and 47 is one short.
  std::size_t sample_count;  // what the image's storage holds
  // Replaces only the pitch and leaves the data pointer alone. With a negative value, rows after
  // the first would therefore lie in front of that pointer, so the refusal has to come before any
  // row is touched.
  A_long rowbytes;           // 0: the world's own
  bool null_world;
  // An empty string demands silence and marks refusals made before the iteration; the other texts
  // come from iterateParallelRaw itself.
  const char* message;
};

TEST(PixelConversion, RefusesWhatWouldReachOutsideEitherBuffer) {
  const char* invalid = "iterateParallelRaw: Invalid parameters\n";
  // In the one-channel case the image's row is 4 bytes, but the layout falls back to four
  // channels, so 4 pixels need 16. In the 65536 cases the world exceeds what a 16-bit image
  // dimension can express, and is refused although the small image would fit inside it.
  const RefusalCase cases[] = {
      {"to world, empty image", Way::to_world, 4, 4, 0, 0, 3, 0, 0, false, invalid},
      {"to world, image without samples", Way::to_world, 4, 4, 4, 4, 3, 0, 0, false, invalid},
      {"to world, samples one short", Way::to_world, 4, 4, 4, 4, 3, 47, 0, false, ""},
      {"to world, image wider than world", Way::to_world, 4, 4, 5, 4, 3, 60, 0, false, ""},
      {"to world, image taller than world", Way::to_world, 4, 4, 4, 5, 3, 60, 0, false, ""},
      {"to world, null world", Way::to_world, 4, 4, 4, 4, 3, 48, 0, true, invalid},
      {"to world, one channel read as four", Way::to_world, 4, 4, 4, 4, 1, 16, 0, false,
       "iterateParallelRaw: Invalid pitch\n"
       "Source Pitch [4] < width [4] * sizeof(InPixel) [4]\n"
       "Destination Pitch [16] < width [4] * sizeof(OutPixel) [4]\n"},
      // A world pitch shorter than the image's row, whichever way the rows
      // run, would have rows overlap: refused before the iteration.
      {"to image, world rowbytes short", Way::to_image, 4, 4, 4, 4, 3, 48, 15, false, ""},
      {"to image, bottom-up rowbytes short", Way::to_image, 4, 4, 4, 4, 3, 48, -15, false, ""},
      {"to world, bottom-up rowbytes short", Way::to_world, 4, 4, 4, 4, 3, 48, -12, false, ""},
      // Wider or higher than an image can describe: only part would be read.
      {"to image, world wider than any image", Way::to_image, 65536, 1, 4, 1, 3, 12, 0, false, ""},
      {"to image, world higher than any image", Way::to_image, 1, 65536, 1, 4, 3, 12, 0, false, ""},
      {"to image, image wider than world", Way::to_image, 4, 4, 5, 1, 3, 15, 0, false, ""},
      {"to image, image taller than world", Way::to_image, 4, 4, 1, 5, 3, 15, 0, false, ""},
      {"to image, null world", Way::to_image, 4, 4, 4, 4, 3, 48, 0, true, invalid},
      {"to image, empty image", Way::to_image, 4, 4, 0, 3, 3, 0, 0, false, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.world_width, c.world_height, Depth::eight);
    world.fill(1, 2, 3, 4);
    // A copy of the definition, not of the pixels. The changes below leave the World able to find
    // its own rows, while a stray write through the copy would still show up in its pixels.
    PF_LayerDef def = *world.get();
    if (c.rowbytes != 0) def.rowbytes = c.rowbytes;
    if (c.null_world) def.data = nullptr;
    VTR::Image image = make_image(c.image_width, c.image_height, c.channels, 8);
    std::get<0>(image.pixels).assign(c.sample_count, 77);
    // Taken after the fill and before the call, so the later comparison catches a resize as well
    // as a changed value.
    const auto samples_before = std::get<0>(image.pixels);

    ::testing::internal::CaptureStderr();
    const PF_Err err = c.way == Way::to_world ? image2world(image, def, PF_PixelFormat_ARGB32)
                                              : world2image(def, image, PF_PixelFormat_ARGB32);
    // Fetching the text also ends the capture, so this has to run before the checks below for
    // their own output to be visible.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    for (int y = 0; y < c.world_height; ++y)
      for (int x = 0; x < c.world_width; ++x)
        ASSERT_EQ(get_pixel(world, x, y), (Quad{1, 2, 3, 4})) << x << "," << y;
    if (c.image_width * c.image_height != 0 && c.sample_count != 0) {
      EXPECT_EQ(std::get<0>(image.pixels), samples_before);
    }
  }
}

// Only the bit depth is changed after construction; the variant keeps the alternative it was built
// with. The mismatch must surface as an exception in both directions instead of bytes being read
// as floats or the reverse.
TEST(PixelConversion, StorageThatContradictsTheBitDepthThrows) {
  World world(2, 2, Depth::eight);
  VTR::Image bytes_said_float = make_image(2, 2, 3, 8);
  bytes_said_float.bit_depth = 32;
  VTR::Image floats_said_bytes = make_image(2, 2, 3, 32);
  floats_said_bytes.bit_depth = 8;
  for (VTR::Image* image : {&bytes_said_float, &floats_said_bytes}) {
    EXPECT_THROW(world2image(*world.get(), *image, PF_PixelFormat_ARGB32), std::bad_variant_access);
    EXPECT_THROW(image2world(*image, *world.get(), PF_PixelFormat_ARGB32), std::bad_variant_access);
  }
}

// The conversions run their routine inlined; the routine handed out by the
// tables must give exactly the same bytes through the plain iteration.
bool plain_iteration(std::size_t in, std::size_t out, PixelConverter routine,
                     const std::uint8_t* source, std::int64_t source_pitch,
                     std::uint8_t* destination, std::int64_t destination_pitch, int width,
                     int height) {
// RawPixel needs its size at compile time, so each use compares the run-time sizes with one fixed
// pair and returns from the enclosing function on a match.
#define ORVANEL_PAIR(a, b)                                                                        \
  do {                                                                                            \
    if (in == a && out == b)                                                                      \
      return iterateParallelRaw<RawPixel<a>, RawPixel<b>>(                                        \
          routine, nullptr, source, source_pitch, destination, destination_pitch, width, height); \
  } while (false)
  ORVANEL_PAIR(4, 3);
  ORVANEL_PAIR(8, 3);
  ORVANEL_PAIR(16, 3);
  ORVANEL_PAIR(8, 4);
  ORVANEL_PAIR(4, 12);
  ORVANEL_PAIR(8, 12);
  ORVANEL_PAIR(16, 12);
  ORVANEL_PAIR(8, 16);
  ORVANEL_PAIR(3, 4);
  ORVANEL_PAIR(12, 4);
  ORVANEL_PAIR(3, 8);
  ORVANEL_PAIR(4, 8);
  ORVANEL_PAIR(12, 8);
  ORVANEL_PAIR(16, 8);
  ORVANEL_PAIR(3, 16);
  ORVANEL_PAIR(12, 16);
  // The pairs from here on serve both directions, since 4 and 16 bytes are pixel sizes of worlds
  // and of images alike. Together with those above they cover three world sizes against four image
  // sizes, both ways.
  ORVANEL_PAIR(4, 4);
  ORVANEL_PAIR(16, 4);
  ORVANEL_PAIR(4, 16);
  ORVANEL_PAIR(16, 16);
#undef ORVANEL_PAIR
  // A new pixel size without its pair ends up here. Returning true matters because the caller
  // takes false as success and would otherwise go on to compare an unfilled buffer.
  ADD_FAILURE() << "no iteration for " << in << " -> " << out;
  return true;
}

// Runs the body once with each row kernel the machine can run, the plain
// loop forced even where AVX2 would be chosen; the processor decides again
// afterwards.
class EachRowKernel : public ::testing::TestWithParam<RowKernel> {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so AVX2 can stay in the parameter list on
    // every machine.
    if (!row_kernel_available(GetParam())) GTEST_SKIP() << "this processor has no AVX2";
    force_plain_row_loop(GetParam() == RowKernel::plain);
    // Confirms that the setting took effect; otherwise both parameters might exercise the same
    // kernel and still pass.
    ASSERT_EQ(active_row_kernel(), GetParam());
  }
  // googletest calls this even after a skip or a failure in SetUp, so the forced loop does not
  // leak into later tests.
  void TearDown() override { force_plain_row_loop(false); }
};

// googletest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
std::string kernel_name(const ::testing::TestParamInfo<RowKernel>& kernel) {
  return kernel.param == RowKernel::plain ? "Plain" : "Avx2";
}

INSTANTIATE_TEST_SUITE_P(PixelConversion, EachRowKernel,
                         ::testing::Values(RowKernel::plain, RowKernel::avx2), kernel_name);

TEST_P(EachRowKernel, InlinedConversionsMatchTheTableRoutinesThroughThePlainIteration) {
  const Depth depths[] = {Depth::eight, Depth::sixteen, Depth::thirty_two};
  const int shapes[][2] = {{3, 8}, {4, 8}, {3, 32}, {4, 32}};
  const int width = 37, height = 9;
  // A fixed seed makes a failure repeatable. The sequence runs on across all twelve combinations,
  // so each gets different samples.
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int d = 0; d < 3; ++d) {
    for (int s = 0; s < 4; ++s) {
      // The casts rely on WorldClass and ImageLayout numbering their values in the order of the
      // two arrays above; reordering either enum would pair a routine with the wrong pixel size.
      const auto world_class = static_cast<WorldClass>(d);
      const auto layout = static_cast<ImageLayout>(s);
      SCOPED_TRACE("world class " + std::to_string(d) + ", layout " + std::to_string(s));
      const int channels = shapes[s][0], bit_depth = shapes[s][1];
      const std::size_t world_px = host::bytes_per_pixel(depths[d]);
      const std::size_t image_px = (bit_depth == 8 ? 1 : 4) * channels;
      const auto image_pitch = static_cast<std::int64_t>(image_px * width);

      // Random samples; floats spread over -0.5 .. 1.5, with NaN now and then.
      // 37 pixels a row: the AVX2 rows' 16- and 8-pixel steps and their
      // leftover pixels all run.
      World world(width, height, depths[d], {.padding_bytes = 8});
      VTR::Image image = make_image(width, height, channels, bit_depth);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          Quad q;
          for (auto& v : q) {
            // Drops the low 8 bits, which repeat with short periods in a generator of this kind,
            // and scales the other 24 to 0 up to but not including 1. Hence floor(unit * 256)
            // stays within 0 to 255.
            const double unit = (next() >> 8) / double(1 << 24);
            v = depths[d] == Depth::eight     ? std::floor(unit * 256)
                : depths[d] == Depth::sixteen ? std::floor(unit * 65536)
                                              : unit * 2 - 0.5;
            // The draw comes before the depth test, so each world sample uses up two numbers at
            // every depth. NaN is kept to float worlds because set_pixel could not cast it to an
            // integer.
            if (next() % 97 == 0 && depths[d] == Depth::thirty_two) v = kNaN;
          }
          set_pixel(world, x, y, q);
          Quad r;
          for (auto& v : r) {
            const double unit = (next() >> 8) / double(1 << 24);
            v = bit_depth == 8 ? std::floor(unit * 256) : unit * 2 - 0.5;
          }
          set_image_pixel(image, x, y, r);
        }
      }
      const auto* world_bytes = static_cast<const std::uint8_t*>(world.get()->data);
      const std::int64_t rowbytes = world.get()->rowbytes;

      // world to image
      VTR::Image converted = image;
      ASSERT_EQ(world2image(*world.get(), converted, format_for(depths[d])), PF_Err_NONE);
      std::vector<std::uint8_t> expected(image_pitch * height);
      ASSERT_FALSE(plain_iteration(world_px, image_px, world_to_image_routine(world_class, layout),
                                   world_bytes, rowbytes, expected.data(), image_pitch, width,
                                   height));
      // A failed ASSERT inside the lambda leaves only the lambda, which still keeps memcmp from
      // running on buffers of unequal size. Comparing bytes lets NaN samples match and also tells
      // 0.0 from -0.0.
      std::visit(
          [&](const auto& samples) {
            ASSERT_EQ(samples.size() * sizeof(samples[0]), expected.size());
            EXPECT_EQ(std::memcmp(samples.data(), expected.data(), expected.size()), 0);
          },
          converted.pixels);

      // image to world
      World written(width, height, depths[d], {.padding_bytes = 8});
      World reference(width, height, depths[d], {.padding_bytes = 8});
      ASSERT_EQ(image2world(image, *written.get(), format_for(depths[d])), PF_Err_NONE);
      const auto* image_bytes = std::visit(
          [](const auto& samples) { return reinterpret_cast<const std::uint8_t*>(samples.data()); },
          image.pixels);
      // The pitch taken from the first world holds for the reference too, since both have the same
      // width, depth and padding.
      ASSERT_FALSE(plain_iteration(
          image_px, world_px, image_to_world_routine(world_class, layout), image_bytes, image_pitch,
          static_cast<std::uint8_t*>(reference.get()->data), rowbytes, width, height));
      for (int y = 0; y < height; ++y) {
        // Compares only the pixel bytes of each row, leaving the padding out.
        ASSERT_EQ(std::memcmp(written.row(y), reference.row(y), world_px * width), 0)
            << "row " << y;
      }
    }
  }
}

}  // namespace
}  // namespace orvanel::render
