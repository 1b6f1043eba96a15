// Premiere's BGRA worlds and the alpha copy of answers without alpha.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "orvanel/host/world.h"
#include "orvanel/render/pixel_conversion.h"
#include "orvanel/render/row_kernels.h"
#include "vtr/image.h"

namespace orvanel::render {
namespace {

using host::Depth;
using host::Order;
using host::World;

// One depth with its two codes. The test converts the same pixels under both and compares, so a
// row is only useful when its codes differ in channel order alone.
struct Format {
  const char* name;
  Depth depth;
  std::int32_t argb;  // the same depth in After Effects' order
  std::int32_t bgra;
};

constexpr Format kFormats[] = {
    {"8-bit", Depth::eight, PrPixelFormat_ARGB_4444_8u, PrPixelFormat_BGRA_4444_8u},
    {"float", Depth::thirty_two, PrPixelFormat_ARGB_4444_32f, PrPixelFormat_BGRA_4444_32f},
};

// Linear congruential step that changes the caller's state. The low eight bits, the least random
// ones of such a generator, are shifted out, so results lie in 0 to 2^24 - 1.
std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Two worlds holding the same pixels, one in each order; float samples
// reach past 0..1 so that clamping shows.
void fill_both(World& argb, World& bgra, std::uint32_t seed) {
  // seed is a copy here, but next_random steps it by reference, so each sample moves it on while
  // the caller's value stays. The same seed and size therefore give the same pixels again.
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      double v[4];
      for (double& s : v) {
        const double unit = next_random(seed) / double(1 << 24);
        // unit runs from 0 up to but not including 1. Bytes become whole numbers 0 to 255, while
        // floats run from -0.25 to just under 1.25: a unit of 0.5 gives 128 or 0.5.
        s = argb.depth() == Depth::eight ? std::floor(unit * 256) : unit * 1.5 - 0.25;
      }
      argb.set(x, y, v[0], v[1], v[2], v[3]);
      bgra.set(x, y, v[0], v[1], v[2], v[3]);
    }
  }
}

// The bit depth decides which vector the image's pixels variant holds, bytes for 8 and floats for
// 32, so both sides of a comparison need the same one.
VTR::Image image_of(int width, int height, std::uint16_t channels, std::uint16_t bit_depth) {
  return VTR::Image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), channels,
                    bit_depth, 1.0f, 0, 1.0f);
}

// Converting a BGRA world gives exactly what converting the same pixels in
// ARGB gives, in both directions, for every image layout, on every row
// kernel (the AVX2 rows included) and over widths that reach every part of
// the wide loops and their tails.
TEST(BgraConversion, GivesTheSameResultsAsTheSamePixelsInArgb) {
  const std::vector<RowKernel> kernels = row_kernel_available(RowKernel::avx2)
                                             ? std::vector{RowKernel::plain, RowKernel::avx2}
                                             : std::vector{RowKernel::plain};
  for (const RowKernel kernel : kernels) {
    force_plain_row_loop(kernel == RowKernel::plain);
    for (const Format& format : kFormats) {
      for (const int width : {1, 7, 8, 10, 11, 19, 35, 64}) {
        for (const auto& [channels, bits] :
             {std::pair<std::uint16_t, std::uint16_t>{3, 8}, {4, 8}, {3, 32}, {4, 32}}) {
          SCOPED_TRACE(::testing::Message()
                       << format.name << ", width " << width << ", " << channels << "x" << bits
                       << (kernel == RowKernel::avx2 ? ", avx2" : ", plain"));
          const int height = 3;
          // The two worlds also differ in memory layout, padded rows against bottom-up ones, so a
          // converter that ignored the row pitch would give different images.
          World argb(width, height, format.depth, {.padding_bytes = 16});
          World bgra(width, height, format.depth, {.bottom_up = true, .order = Order::bgra});
          // The seed leaves out kernel, depth and bit depth, so plain and AVX2 rows see identical
          // input. Width 8 with three channels gives 1051.
          fill_both(argb, bgra, static_cast<std::uint32_t>(width * 131 + channels));

          VTR::Image from_argb = image_of(width, height, channels, bits);
          VTR::Image from_bgra = image_of(width, height, channels, bits);
          ASSERT_EQ(world2image(*argb.get(), from_argb, format.argb), PF_Err_NONE);
          ASSERT_EQ(world2image(*bgra.get(), from_bgra, format.bgra), PF_Err_NONE);
          EXPECT_EQ(from_argb.pixels, from_bgra.pixels);

          // Both worlds are filled from from_argb, so a difference between them can come only from
          // writing the worlds, not from reading them.
          World back_argb(width, height, format.depth);
          World back_bgra(width, height, format.depth, {.order = Order::bgra});
          ASSERT_EQ(image2world(from_argb, *back_argb.get(), format.argb), PF_Err_NONE);
          ASSERT_EQ(image2world(from_argb, *back_bgra.get(), format.bgra), PF_Err_NONE);
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
              ASSERT_EQ(back_argb.at(x, y), back_bgra.at(x, y)) << x << "," << y;
            }
          }
        }
      }
    }
  }
  // The switch outlasts a conversion, so it is set back for the tests that run later in this
  // process.
  force_plain_row_loop(false);
}

TEST(BgraConversion, PremiereCodesNameTheirOrderDepthAndClass) {
  EXPECT_EQ(order_for_format(PrPixelFormat_BGRA_4444_8u), PixelOrder::bgra);
  EXPECT_EQ(order_for_format(PrPixelFormat_BGRA_4444_32f), PixelOrder::bgra);
  for (const std::int32_t code :
       std::initializer_list<std::int32_t>{PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB128,
                                           PrPixelFormat_ARGB_4444_32f, PF_PixelFormat_INVALID}) {
    EXPECT_EQ(order_for_format(code), PixelOrder::argb) << code;
  }
  EXPECT_EQ(world_class_for_format(PrPixelFormat_BGRA_4444_8u), WorldClass::eight_bit);
  EXPECT_EQ(world_class_for_format(PrPixelFormat_BGRA_4444_32f), WorldClass::float32);
  EXPECT_EQ(bits_for_format(PrPixelFormat_BGRA_4444_8u), 8);
  EXPECT_EQ(bits_for_format(PrPixelFormat_BGRA_4444_32f), 32);
}

// Only the alpha of the rectangle moves; colour and the pixels beside it
// stay as they were.
TEST(CopyAlpha, MovesOnlyTheAlphaOfTheRectangle) {
  struct Case {
    const char* name;
    Depth depth;
    Order order;
    std::int32_t format;
  };
  const Case cases[] = {
      {"8-bit ARGB", Depth::eight, Order::argb, PF_PixelFormat_ARGB32},
      {"16-bit ARGB", Depth::sixteen, Order::argb, PF_PixelFormat_ARGB64},
      {"float ARGB", Depth::thirty_two, Order::argb, PF_PixelFormat_ARGB128},
      {"8-bit BGRA", Depth::eight, Order::bgra, PrPixelFormat_BGRA_4444_8u},
      {"float BGRA", Depth::thirty_two, Order::bgra, PrPixelFormat_BGRA_4444_32f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World from(9, 4, c.depth, {.order = c.order});
    World to(9, 4, c.depth, {.padding_bytes = 4, .bottom_up = true, .order = c.order});
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 9; ++x) {
        // Copied alphas reach at most 27 (8 * 3 + 3), so none can be mistaken for the 100 already
        // in the destination. The destination's colours change with x and y, which shows a pixel
        // written to the wrong place.
        from.set(x, y, x * 3 + y, 1, 2, 3);
        to.set(x, y, 100, 10 + x, 20 + y, 30);
      }
    }
    ASSERT_EQ(copy_alpha(*from.get(), *to.get(), c.format, 7, 3), PF_Err_NONE);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 9; ++x) {
        // Inside the 7 x 3 corner the source alpha is expected: (6, 2) becomes 20, while (7, 2)
        // and (6, 3) keep 100.
        const double alpha = x < 7 && y < 3 ? x * 3 + y : 100;
        ASSERT_EQ(to.at(x, y), (std::array<double, 4>{alpha, 10.0 + x, 20.0 + y, 30}))
            << x << "," << y;
      }
    }
    // A rectangle larger than either world touches nothing.
    World small(6, 4, c.depth, {.order = c.order});
    const auto before = to.at(0, 0);
    // The source is one column too narrow here, then the destination is, and last the rectangle's
    // five rows exceed the four of both worlds.
    EXPECT_EQ(copy_alpha(*small.get(), *to.get(), c.format, 7, 3), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(copy_alpha(*from.get(), *small.get(), c.format, 7, 3),
              PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(copy_alpha(*from.get(), *to.get(), c.format, 9, 5), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(to.at(0, 0), before);
  }
}

}  // namespace
}  // namespace orvanel::render
