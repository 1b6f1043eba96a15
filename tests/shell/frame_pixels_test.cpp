// What the frame's pixels become on their way through the effect: the
// layer's transparency, answers of the wrong size, and Premiere's own BGRA
// worlds.

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine_answers.h"
#include "frame_fixture.h"
#include "orvanel/render/frame_message.h"
#include "orvanel/render/pixel_conversion.h"
#include "vtr/image.h"
#include "vtr/rest.h"

namespace orvanel::shell {
namespace {

using host::Depth;
using host::Order;
using host::World;
using orvanel::testing::answer;
using orvanel::testing::decoded;
using orvanel::testing::dict;
using orvanel::testing::RecordedRequest;
using orvanel::testing::TestEngine;

double full(Depth depth) {
  return depth == Depth::eight ? 255 : depth == Depth::sixteen ? 32768 : 1.0;
}

// A keyed layer: red rises along x, green along y, blue is a quarter; the
// alpha runs transparent, half, opaque by column, and the transparent
// pixels keep their colour as straight-alpha worlds do.
double coverage(int x) {
  return (x % 3) / 2.0;
}
void paint_keyed(World& world) {
  const double f = full(world.depth());
  for (int y = 0; y < world.height(); ++y) {
    for (int x = 0; x < world.width(); ++x) {
      double a = f * coverage(x);
      if (world.depth() != Depth::thirty_two) a = std::floor(a);
      world.set(x, y, a, std::floor(f * x / (world.width() - 1) * 0.9),
                std::floor(f * y / (world.height() - 1) * 0.9), std::floor(f / 4));
    }
  }
}

// One pixel as alpha, red, green, blue on a 0..1 scale.
std::array<double, 4> unit(const World& world, int x, int y) {
  auto p = world.at(x, y);
  for (double& v : p) v /= full(world.depth());
  return p;
}

// The engine's answer: the frame with red and blue swapped, in `channels`
// channels; a fourth channel holds `alpha`.
VTR::Value swapped(const VTR::Value& request, int channels, float alpha) {
  const VTR::Image image = VTR::Image::from_value(request.get_path("args.image"));
  VTR::Image out(image.width, image.height, static_cast<std::uint16_t>(channels), 32, 1.0f, 0,
                 1.0f);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  auto& samples = std::get<1>(out.pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const std::size_t from = i * 3 + (2 - c);
      samples[i * channels + c] = image.bit_depth == 8
                                      ? static_cast<float>(std::get<0>(image.pixels)[from] / 255.0)
                                      : std::get<1>(image.pixels)[from];
    }
    if (channels == 4) samples[i * 4 + 3] = alpha;
  }
  return dict({{"result",
                dict({{"error", ""}, {"result", dict({{"image", std::move(out).to_value()}})}})}});
}

class FramePixels : public orvanel::testing::FrameTest {
 protected:
  explicit FramePixels(host::HostOptions options = {}) : FrameTest(options) {}
  void answer_swapped(int channels, float alpha = 1.0f) {
    engine_.set_responder([=](const RecordedRequest& request) {
      return answer(swapped(decoded(request), channels, alpha));
    });
  }
  void answer_image(VTR::Image image) {
    const VTR::Value value =
        dict({{"result",
               dict({{"error", ""}, {"result", dict({{"image", std::move(image).to_value()}})}})}});
    engine_.set_responder([value](const RecordedRequest&) { return answer(value); });
  }
};

class PremiereFramePixels : public FramePixels {
 protected:
  PremiereFramePixels() : FramePixels({.appl_id = PF_APPL_ID_PREMIERE}) {}
};

struct Path {
  const char* name;
  Depth depth;
  bool smart;
};

// The swapped colour reaches every pixel, whatever its alpha: colour is
// straight in both hosts, never scaled by alpha.
void expect_transparency_kept(const World& input, const World& output, int channels,
                              double answer_alpha, int left = 0, int top = 0) {
  const double tolerance = input.depth() == Depth::eight ? 1.5 / 255 : 1e-4;
  for (int y = 0; y < output.height(); ++y) {
    for (int x = 0; x < output.width(); ++x) {
      const auto in = unit(input, left + x, top + y);
      const auto out = unit(output, x, y);
      const double alpha = channels == 3 ? in[0] : answer_alpha;
      ASSERT_NEAR(out[0], alpha, tolerance) << x << "," << y;
      ASSERT_NEAR(out[1], in[3], tolerance) << x << "," << y;
      ASSERT_NEAR(out[2], in[2], tolerance) << x << "," << y;
      ASSERT_NEAR(out[3], in[1], tolerance) << x << "," << y;
    }
  }
}

// A 3-channel answer takes the layer's alpha, transparent and half
// transparent pixels included; a 4-channel answer keeps its own.
TEST_F(FramePixels, TransparencyOfTheLayerSurvivesAThreeChannelAnswer) {
  const Path paths[] = {{"8-bit smart", Depth::eight, true},
                        {"8-bit classic", Depth::eight, false},
                        {"16-bit smart", Depth::sixteen, true},
                        {"float smart", Depth::thirty_two, true},
                        {"float classic", Depth::thirty_two, false}};
  for (const Path& path : paths) {
    for (const int channels : {3, 4}) {
      SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(channels) + " channels");
      answer_swapped(channels, 0.25f);
      World input(30, 12, path.depth), output(30, 12, path.depth);
      paint_keyed(input);
      ASSERT_EQ(render(input, output, path.smart), PF_Err_NONE);
      expect_transparency_kept(input, output, channels, 0.25);
    }
  }
}

// A host that asks for part of the frame gets the alpha of that part.
TEST_F(FramePixels, PartOfAKeyedFrameTakesTheAlphaOfItsOwnPlace) {
  answer_swapped(3);
  for (const bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart" : "classic");
    World input(30, 12, Depth::eight), part(10, 5, Depth::eight);
    paint_keyed(input);
    part.get()->origin_x = 7;
    part.get()->origin_y = 4;
    ASSERT_EQ(render(input, part, smart), PF_Err_NONE);
    expect_transparency_kept(input, part, 3, 0, 7, 4);
  }
}

// A panel must be read, also over a keyed layer: it is opaque everywhere
// (the effect declares that it reveals pixels of zero alpha).
TEST_F(FramePixels, APanelOverAKeyedLayerIsOpaque) {
  client_->link().record_start_attempt();
  World input(300, 60, Depth::eight), output(300, 60, Depth::eight);
  paint_keyed(input);
  ASSERT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);
  for (int y = 0; y < output.height(); ++y) {
    for (int x = 0; x < output.width(); ++x) ASSERT_EQ(output.at(x, y)[0], 255) << x << "," << y;
  }
}

// The panel of an unusable answer, drawn over the input as the pipeline
// draws it: every byte of the output must be it.
void expect_invalid_result_panel(const World& input, const World& output, PF_PixelFormat format) {
  World expected(input.width(), input.height(), input.depth(), {.order = input.order()});
  VTR::Image image(static_cast<std::uint16_t>(input.width()),
                   static_cast<std::uint16_t>(input.height()), 3, render::bits_for_format(format),
                   1.0f, 0, 1.0f);
  ASSERT_EQ(render::world2image(*input.get(), image, format), PF_Err_NONE);
  render::draw_frame_message(image, "Invalid result image",
                             "Python plugin returned image with invalid dimensions",
                             "Check plugin logs for details", 1.0f);
  ASSERT_EQ(render::image2world(image, *expected.get(), format), PF_Err_NONE);
  const std::size_t row_bytes = host::bytes_per_pixel(input.depth()) * input.width();
  for (int y = 0; y < input.height(); ++y) {
    ASSERT_EQ(std::memcmp(output.row(y), expected.row(y), row_bytes), 0) << "row " << y;
  }
}

// An answer of another size than the frame is refused with the same panel
// whether the output is the whole frame or part of it: written as it came, a
// smaller one would leave the rest of the output as the host's buffer held it.
TEST_F(FramePixels, AnAnswerOfAnotherSizeIsRefusedOnEveryPath) {
  struct Case {
    const char* name;
    std::uint16_t width, height;
    bool partial;
  };
  const Case cases[] = {
      {"smaller, whole frame", 320, 100, false},      {"narrower, whole frame", 959, 200, false},
      {"shorter, whole frame", 960, 199, false},      {"larger, whole frame", 961, 200, false},
      {"smaller, part of the frame", 320, 100, true},
  };
  for (const Case& c : cases) {
    for (const bool smart : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (smart ? ", smart" : ", classic"));
      answer_image(VTR::Image(c.width, c.height, 3, 8, 1.0f, 0, 1.0f));
      World input(960, 200, Depth::eight), output(960, 200, Depth::eight);
      paint_keyed(input);
      output.fill(9, 9, 9, 9);
      const std::size_t log_before = log_.lines().size();
      if (!c.partial) {
        ASSERT_EQ(render(input, output, smart), PF_Err_NONE);
        expect_invalid_result_panel(input, output, PF_PixelFormat_ARGB32);
      } else {
        World part(500, 100, Depth::eight);
        part.get()->origin_x = 100;
        part.get()->origin_y = 50;
        ASSERT_EQ(render(input, part, smart), PF_Err_NONE);
        ASSERT_EQ(render(input, output, smart), PF_Err_NONE);  // the same panel, whole
        expect_invalid_result_panel(input, output, PF_PixelFormat_ARGB32);
        for (int y = 0; y < part.height(); ++y) {
          for (int x = 0; x < part.width(); ++x) {
            ASSERT_EQ(part.at(x, y), output.at(100 + x, 50 + y)) << x << "," << y;
          }
        }
      }
      const std::string refused =
          "err: UniversalRender: Result image cannot be written into "
          "the output: " +
          std::to_string(c.width) + "x" + std::to_string(c.height);
      bool logged = false;
      for (std::size_t i = log_before; i < log_.lines().size(); ++i) {
        logged = logged || log_.lines()[i].rfind(refused, 0) == 0;
      }
      EXPECT_TRUE(logged) << refused;
    }
  }
}

// Premiere hands the effect its own BGRA worlds, offered first; colours
// reach the engine and the output in their places, and Premiere's pixel
// format suite alone tells the format: After Effects' World Suite, which
// Premiere need not have, is not asked.
TEST_F(PremiereFramePixels, BgraFramesKeepTheirColoursAndAlpha) {
  EXPECT_EQ(host_.pixel_order(Depth::eight), Order::bgra);
  EXPECT_EQ(host_.pixel_order(Depth::thirty_two), Order::bgra);
  for (const bool world_suite : {true, false}) {
    if (world_suite) {
      host_.offer_suite("PF World Suite");
    } else {
      host_.withhold_suite("PF World Suite");
    }
    for (const auto& [depth, bits] : {std::pair{Depth::eight, 8}, {Depth::thirty_two, 32}}) {
      for (const int channels : {3, 4}) {
        SCOPED_TRACE(::testing::Message() << bits << " bits, " << channels << " channels"
                                          << (world_suite ? "" : ", no World Suite"));
        answer_swapped(channels, 0.25f);
        const World::Layout bgra{.order = Order::bgra};
        World input(30, 12, depth, bgra), output(30, 12, depth, bgra);
        paint_keyed(input);
        ASSERT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);
        const VTR::Image sent =
            VTR::Image::from_value(decoded(engine_.requests().back()).get_path("args.image"));
        EXPECT_EQ(sent.bit_depth, bits);
        // The engine sees red, green, blue: pixel (29, 11) of the layer.
        const auto in = unit(input, 29, 11);
        const std::size_t at = (11 * 30 + 29) * 3;
        const double red =
            bits == 8 ? std::get<0>(sent.pixels)[at] / 255.0 : double{std::get<1>(sent.pixels)[at]};
        const double blue = bits == 8 ? std::get<0>(sent.pixels)[at + 2] / 255.0
                                      : double{std::get<1>(sent.pixels)[at + 2]};
        EXPECT_NEAR(red, in[1], 1e-6);
        EXPECT_NEAR(blue, in[3], 1e-6);
        expect_transparency_kept(input, output, channels, 0.25);
      }
    }
  }
  EXPECT_FALSE(host_.was_called("PF_GetPixelFormat"));
  host_.offer_suite("PF World Suite");
}

}  // namespace
}  // namespace orvanel::shell
