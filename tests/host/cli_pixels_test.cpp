// orvanel-render's frames into and out of worlds of either pixel order.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "orvanel/cli/pixels.h"

namespace orvanel::cli {
namespace {

using host::Depth;
using host::Order;
using host::World;

// Every stream layout into every depth in both orders: the pixel reads the
// same through the world's own accessor, and comes back out as it does from
// an ARGB world (unchanged where the depth holds the stream's samples).
TEST(CliPixels, FramesReachWorldsOfEitherOrderAndComeBack) {
  struct Stream {
    RawFormat format;
    std::vector<std::byte> pixel;  // red 255, green 0, blue 128, alpha 64
  };
  const auto bytes = [](std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
  };
  const Stream streams[] = {
      {RawFormat::argb8, bytes({64, 255, 0, 128})},
      {RawFormat::rgba8, bytes({255, 0, 128, 64})},
      {RawFormat::rgba16, bytes({0xff, 0xff, 0, 0, 0x80, 0x80, 0x40, 0x40})},
  };
  for (const Stream& stream : streams) {
    for (const Depth depth : {Depth::eight, Depth::sixteen, Depth::thirty_two}) {
      std::vector<std::byte> raw;
      for (int i = 0; i < 6; ++i) raw.insert(raw.end(), stream.pixel.begin(), stream.pixel.end());
      std::vector<std::byte> back_from[2];
      for (const Order order : {Order::argb, Order::bgra}) {
        SCOPED_TRACE(::testing::Message()
                     << ffmpeg_pixel_format(stream.format) << " into " << static_cast<int>(depth)
                     << (order == Order::bgra ? " BGRA" : " ARGB"));
        World world(3, 2, depth, {.padding_bytes = 4, .order = order});
        raw_to_world(raw.data(), stream.format, world);
        const double full = depth == Depth::eight ? 255 : depth == Depth::sixteen ? 32768 : 1;
        const auto p = world.at(2, 1);
        EXPECT_NEAR(p[0] / full, 64 / 255.0, 0.003);
        EXPECT_NEAR(p[1] / full, 1.0, 0.003);
        EXPECT_NEAR(p[2] / full, 0.0, 0.003);
        EXPECT_NEAR(p[3] / full, 128 / 255.0, 0.003);
        auto& back = back_from[order == Order::bgra ? 1 : 0];
        back.resize(raw.size());
        world_to_raw(world, stream.format, back.data());
        // 8-bit streams fit every depth exactly.
        if (stream.format != RawFormat::rgba16) {
          EXPECT_EQ(back, raw);
        }
      }
      EXPECT_EQ(back_from[1], back_from[0]) << static_cast<int>(depth);
    }
  }
}

}  // namespace
}  // namespace orvanel::cli
