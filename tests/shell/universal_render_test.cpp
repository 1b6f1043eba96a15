#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>

#include "engine_answers.h"
#include "frame_fixture.h"
#include "orvanel/render/frame_message.h"
#include "orvanel/render/pixel_conversion.h"
#include "orvanel/shell/params.h"
#include "vtr/error.h"
#include "vtr/image.h"
#include "vtr/rest.h"

namespace orvanel::shell {
namespace {

using host::Depth;
using host::World;
using orvanel::testing::answer;
using orvanel::testing::decoded;
using orvanel::testing::dict;
using orvanel::testing::RecordedRequest;
using orvanel::testing::ScriptedAnswer;
using orvanel::testing::TestEngine;

// Host sample scale of a depth: the value of full intensity.
double full(Depth depth) {
  return depth == Depth::eight ? 255 : depth == Depth::sixteen ? 32768 : 1.0;
}

// A frame whose red rises along x and green along y; blue is a quarter.
void paint(World& world) {
  const double f = full(world.depth());
  for (int y = 0; y < world.height(); ++y) {
    for (int x = 0; x < world.width(); ++x) {
      const double r = f * x / (world.width() - 1), g = f * y / (world.height() - 1), b = f / 4;
      switch (world.depth()) {
        case Depth::eight:
          world.pixel8(x, y) = {128, static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                                static_cast<A_u_char>(b)};
          break;
        case Depth::sixteen:
          world.pixel16(x, y) = {16384, static_cast<A_u_short>(r), static_cast<A_u_short>(g),
                                 static_cast<A_u_short>(b)};
          break;
        case Depth::thirty_two:
          world.pixel_float(x, y) = {0.5f, static_cast<float>(r), static_cast<float>(g),
                                     static_cast<float>(b)};
          break;
      }
    }
  }
}

// One pixel as alpha, red, green, blue on a 0..1 scale.
std::array<double, 4> argb(const World& world, int x, int y) {
  const double f = full(world.depth());
  switch (world.depth()) {
    case Depth::eight: {
      const auto& p = world.pixel8(x, y);
      return {p.alpha / f, p.red / f, p.green / f, p.blue / f};
    }
    case Depth::sixteen: {
      const auto& p = world.pixel16(x, y);
      return {p.alpha / f, p.red / f, p.green / f, p.blue / f};
    }
    case Depth::thirty_two: {
      const auto& p = world.pixel_float(x, y);
      return {p.alpha, p.red, p.green, p.blue};
    }
  }
  return {};
}

// The engine's answer to a render call: the frame with red and blue swapped.
VTR::Value swapped_frame(const VTR::Value& request, int channels = 3, int bit_depth = 0) {
  VTR::Image image = VTR::Image::from_value(request.get_path("args.image"));
  VTR::Image out(image.width, image.height, static_cast<std::uint16_t>(channels),
                 static_cast<std::uint16_t>(bit_depth ? bit_depth : image.bit_depth), 1.0f, 0,
                 1.0f);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int from = c == 0 ? 2 : c == 2 ? 0 : c;
      double v = c == 3 ? 1.0 : 0;
      if (c < 3) {
        v = image.bit_depth == 8 ? std::get<0>(image.pixels)[i * 3 + from] / 255.0
                                 : std::get<1>(image.pixels)[i * 3 + from];
      }
      if (out.bit_depth == 8) {
        std::get<0>(out.pixels)[i * channels + c] = static_cast<std::uint8_t>(v * 255 + 0.5);
      } else {
        std::get<1>(out.pixels)[i * channels + c] = static_cast<float>(v);
      }
    }
  }
  return dict({{"error", ""}, {"result", dict({{"image", std::move(out).to_value()}})}});
}

class FramePipeline : public orvanel::testing::FrameTest {
 protected:
  explicit FramePipeline(host::HostOptions options = {}) : FrameTest(options) {}

  // Answers every render call at once with the swapped frame.
  void answer_with_swapped_frames(int channels = 3, int bit_depth = 0) {
    engine_.set_responder([=](const RecordedRequest& request) {
      return answer(dict({{"result", swapped_frame(decoded(request), channels, bit_depth)}}));
    });
  }

  // Queues every render call and answers its polls "not ready" (15 ms each)
  // while `polls`, which each poll counts up, stays below 4, then with the
  // swapped frame; progress is always 40 %.
  void queue_then_answer_swapped(std::atomic<int>& polls) {
    auto result = std::make_shared<VTR::Value>();
    engine_.set_responder([result, &polls](const RecordedRequest& request) -> ScriptedAnswer {
      const VTR::Value body = decoded(request);
      const std::string method = body.get_string("method", "");
      if (method == "call_plugin") {
        *result = swapped_frame(body);
        return answer(dict({{"status", "queued"}}));
      }
      if (method == "get_progress") return answer(dict({{"result", dict({{"progress", 40}})}}));
      if (method == "get_result" && ++polls < 4) {
        ScriptedAnswer wait = answer(dict({{"result", dict({{"result", "no_result_found"}})}}));
        wait.delay = std::chrono::milliseconds(15);
        return wait;
      }
      if (method == "get_result") return answer(dict({{"result", *result}}));
      return answer(dict({}));
    });
  }

  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : engine_.requests()) out.push_back(decoded(r).get_string("method", ""));
    return out;
  }
};

TEST_F(FramePipeline, SwappedFrameReachesTheOutputAtEveryDepth) {
  answer_with_swapped_frames();
  for (Depth depth : {Depth::eight, Depth::sixteen, Depth::thirty_two}) {
    for (bool smart : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(depth) << (smart ? " smart" : " classic"));
      World input(64, 48, depth), output(64, 48, depth);
      paint(input);
      EXPECT_EQ(render(input, output, smart), PF_Err_NONE);
      const double tolerance = depth == Depth::eight ? 1.5 / 255 : 1e-4;
      for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {10, 47}, {40, 20}}) {
        const auto in = argb(input, x, y);
        const auto out = argb(output, x, y);
        EXPECT_NEAR(out[0], in[0], 1e-6);  // three channels back: the layer's alpha
        EXPECT_NEAR(out[1], in[3], tolerance) << x << "," << y;
        EXPECT_NEAR(out[2], in[2], tolerance) << x << "," << y;
        EXPECT_NEAR(out[3], in[1], tolerance) << x << "," << y;
      }
    }
  }
  const VTR::Value call = decoded(engine_.requests().back());
  EXPECT_EQ(call.get_string("function_name", ""), "render");
  const VTR::Value& args = call.get("args");
  EXPECT_EQ(args.get_string("instance_id", ""),
            static_cast<const char*>(*instance_->sequence_data()));
  EXPECT_EQ(args.get_path("params.model").integer(), 1);
  EXPECT_EQ(args.get_path("params.face_mode").integer(), 2);
  EXPECT_EQ(args.get_path("params.output").integer(), 1);
  EXPECT_EQ(args.get_path("params.target_image.width").integer(), 0);
  EXPECT_EQ(args.get_path("image.channels").integer(), 3);
  EXPECT_EQ(args.get_path("image.bit_depth").integer(), 32);
}

// Smart or classic rendering, in After Effects or Premiere Pro. The hosts give
// pixels for the input layer only: the Target Face reaches the engine on
// every path because the effect checks it out itself, in SmartFX as a layer
// checkout of its pre-render (the only way to its pixels there).
class TargetFaceOnEveryPath : public FramePipeline,
                              public ::testing::WithParamInterface<std::tuple<bool, A_long>> {
 protected:
  TargetFaceOnEveryPath() : FramePipeline({.appl_id = std::get<1>(GetParam())}) {}
};

INSTANTIATE_TEST_SUITE_P(HostsAndPaths, TargetFaceOnEveryPath,
                         // Premiere sends no SmartFX commands.
                         ::testing::Values(std::tuple(true, PF_APPL_ID_AFTER_EFFECTS),
                                           std::tuple(false, PF_APPL_ID_AFTER_EFFECTS),
                                           std::tuple(false, PF_APPL_ID_PREMIERE)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param) ? "Smart" : "Classic") +
                                  (std::get<1>(test.param) == PF_APPL_ID_PREMIERE ? "Premiere"
                                                                                  : "AfterEffects");
                         });

TEST_P(TargetFaceOnEveryPath, ParametersAndTargetFaceGoToTheEngine) {
  const bool smart = std::get<0>(GetParam());
  answer_with_swapped_frames();
  World target(20, 10, Depth::sixteen);
  paint(target);
  instance_->param(kParamModel).u.pd.value = 3;
  instance_->param(kParamFaceSelection).u.pd.value = 1;
  instance_->param(kParamOutput).u.pd.value = 2;
  instance_->set_layer(kParamTargetFace, &target);
  World input(16, 16, Depth::eight), output(16, 16, Depth::eight);
  EXPECT_EQ(render(input, output, smart), PF_Err_NONE);
  EXPECT_EQ(host_.params_still_checked_out(), 0);
  const VTR::Value call = decoded(engine_.requests().back());
  const VTR::Value& params = call.get_path("args.params");
  EXPECT_EQ(params.get("model").integer(), 3);
  EXPECT_EQ(params.get("face_mode").integer(), 1);
  EXPECT_EQ(params.get("output").integer(), 2);
  const VTR::Image face = VTR::Image::from_value(params.get("target_image"));
  EXPECT_EQ(face.width, 20);
  EXPECT_EQ(face.height, 10);
  EXPECT_EQ(face.channels, 3);
  EXPECT_EQ(face.bit_depth, 8);
  // The top-right pixel's red is full in the 16-bit layer, 255 in the image.
  EXPECT_EQ(std::get<0>(face.pixels)[19 * 3], 255);

  // A Target Face set to none is no failure on any path: the engine gets
  // the empty image.
  instance_->set_layer(kParamTargetFace, nullptr);
  EXPECT_EQ(render(input, output, smart), PF_Err_NONE);
  const VTR::Value none = decoded(engine_.requests().back()).get_path("args.params.target_image");
  EXPECT_EQ(none.get("width").integer(), 0);
  EXPECT_EQ(none.get("height").integer(), 0);
}

TEST_F(FramePipeline, QueuedRenderRelaysProgressAndCancelKeepsTheOutput) {
  std::vector<std::pair<A_long, A_long>> progress;
  host_.set_progress([&](A_long current, A_long total) {
    progress.emplace_back(current, total);
    return PF_Err_NONE;
  });
  std::atomic<int> polls{0};
  queue_then_answer_swapped(polls);
  World input(32, 32, Depth::eight), output(32, 32, Depth::eight);
  paint(input);
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_NONE);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<A_long, A_long>{40, 100}));
  EXPECT_EQ(output.pixel8(31, 0).red, input.pixel8(31, 0).blue);

  // The user cancels while the engine works: the call is abandoned, the
  // output keeps what it held, and the host is told the frame was cancelled
  // so that it never takes (or caches) that buffer for the frame.
  polls = -1000;
  host_.set_abort([] { return PF_Interrupt_CANCEL; });
  for (bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart" : "classic");
    output.fill(7, 7, 7, 7);
    EXPECT_EQ(render(input, output, smart), PF_Interrupt_CANCEL);
    EXPECT_EQ(methods().back(), "abort_request");
    EXPECT_EQ(output.pixel8(5, 5).red, 7);
    EXPECT_EQ(output.pixel8(5, 5).alpha, 7);
  }
  const auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "err: Error: PF_Interrupt_CANCEL (517)"),
            lines.end());
}

// The pixel-format code the After Effects host reports for a depth.
PF_PixelFormat ae_format(Depth depth) {
  return depth == Depth::eight     ? PF_PixelFormat_ARGB32
         : depth == Depth::sixteen ? PF_PixelFormat_ARGB64
                                   : PF_PixelFormat_ARGB128;
}

// The frame a failure path must leave: the input converted as the pipeline
// converts it, the panel drawn from the given texts, written back. The
// drawing is deterministic, so every byte must agree.
void expect_panel(const World& input, const World& output, std::string_view title,
                  std::string_view subtitle, std::string_view detail) {
  const PF_PixelFormat format = ae_format(input.depth());
  World expected(input.width(), input.height(), input.depth());
  VTR::Image image(static_cast<std::uint16_t>(input.width()),
                   static_cast<std::uint16_t>(input.height()), 3, render::bits_for_format(format),
                   1.0f, static_cast<std::uint16_t>(input.get()->rowbytes), 1.0f);
  ASSERT_EQ(render::world2image(*input.get(), image, format), PF_Err_NONE);
  render::draw_frame_message(image, title, subtitle, detail, 1.0f);
  ASSERT_EQ(render::image2world(image, *expected.get(), format), PF_Err_NONE);
  const std::size_t row_bytes = host::bytes_per_pixel(input.depth()) * input.width();
  int rows_differing = 0, first = -1;
  for (int y = 0; y < input.height(); ++y) {
    if (std::memcmp(output.row(y), expected.row(y), row_bytes) != 0) {
      if (first < 0) first = y;
      ++rows_differing;
    }
  }
  EXPECT_EQ(rows_differing, 0) << "first differing row " << first << " of the panel \"" << title
                               << "\" / \"" << subtitle << "\" / \"" << detail << "\"";
}

// The err lines written since `from` lines were in the log.
std::vector<std::string> err_lines_since(const std::vector<std::string>& lines, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].rfind("err: ", 0) == 0) out.push_back(lines[i]);
  }
  return out;
}

// An engine that queues the render call and then never has the result.
ScriptedAnswer queue_and_wait(const RecordedRequest& request) {
  if (decoded(request).get_string("method", "") == "call_plugin") {
    return answer(dict({{"status", "queued"}}));
  }
  return answer(dict({{"result", dict({{"result", "no_result_found"}})}}));
}

VTR::Value result_with_image(VTR::Image image) {
  return dict({{"result", dict({{"error", ""},
                                {"result", dict({{"image", std::move(image).to_value()}})}})}});
}

constexpr std::string_view kCantConnect = "Can't connect to the VANTIR";
constexpr std::string_view kStartIt = "Please start or restart it.";
constexpr std::string_view kCheckLogs = "Check logs for details";
constexpr std::string_view kNotInstalled = "Python plugin not installed";
constexpr std::string_view kReinstall = "Please re-install the plugin";
constexpr std::string_view kInvalidResult = "Invalid result image";
constexpr std::string_view kInvalidDimensions =
    "Python plugin returned image with invalid dimensions";
constexpr std::string_view kCheckPluginLogs = "Check plugin logs for details";

TEST_F(FramePipeline, EveryFailureDrawsItsOwnPanelOverTheInput) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // scripts the engine and the host
    std::string_view title, subtitle, detail;
    std::vector<std::string> errors;  // the err lines of the frame
  };
  const auto answer_with = [this](VTR::Value value) {
    engine_.set_responder([value](const RecordedRequest&) { return answer(value); });
  };
  const auto queue_then_abort_hook = [this](std::function<PF_Err()> abort) {
    engine_.set_responder(queue_and_wait);
    host_.set_abort(std::move(abort));
  };
  const std::string missing = "Plugin 'Orvanel' not found";
  VTR::Image short_of_samples(320, 180, 3, 8, 1.0f, 0, 1.0f);
  std::get<0>(short_of_samples.pixels).resize(100);

  const Case cases[] = {
      {"engine unreachable (code 4)",
       [&] {
         // Queued, then every poll fails; with a start already attempted the
         // transport gives up without starting the engine.
         engine_.set_responder([](const RecordedRequest& request) -> ScriptedAnswer {
           if (decoded(request).get_string("method", "") == "call_plugin") {
             return answer(dict({{"status", "queued"}}));
           }
           return {500, ""};
         });
         host_.set_abort([this] {
           client_->link().record_start_attempt();
           return PF_Err_NONE;
         });
       },
       kCantConnect,
       kStartIt,
       "Then, click the Reconnect button from this plugin",
       {"err: VTR Error in UniversalRender: Could not reach server. []"}},
      {"plugin missing (code 14)",
       [&] {
         answer_with(dict({{"error", missing + "\nTraceback"}}));
       },
       kNotInstalled,
       missing,
       kReinstall,
       {"err: VTR Error in UniversalRender: " + missing +
        "\nTraceback [While doing the initial call]"}},
      {"plugin missing, named only in the detail (code 14)",
       [&] {
         queue_then_abort_hook([missing]() -> PF_Err {
           throw VTR::VTRErr(VTR::ExceptionInPlugin, "Import failed\nline 2", missing);
         });
       },
       kNotInstalled,
       "Import failed",
       kReinstall,
       {"err: VTR Error in UniversalRender: Import failed\nline 2 [" + missing + "]"}},
      {"other plugin exception (code 14)",
       [&] {
         answer_with(dict({{"error", "Model crashed\nTraceback"}}));
       },
       "Error in Dravo VANTIR Plugin",
       "Model crashed",
       kCheckLogs,
       {"err: VTR Error in UniversalRender: Model crashed\nTraceback [While doing the initial "
        "call]"}},
      {"other client error",
       [&] {
         answer_with(dict({{"status", "busy"}}));
       },
       "Error in Dravo VANTIR Plugin",
       "Failed to send message",
       kCheckLogs,
       {"err: VTR Error in UniversalRender: Failed to send message []"}},
      {"standard exception",
       [&] {
         queue_then_abort_hook([]() -> PF_Err { throw std::runtime_error("disk full\nframe 3"); });
       },
       "Generic Error in Dravo VANTIR",
       "disk full",
       kCheckLogs,
       {"err: Error in UniversalRender: disk full\nframe 3"}},
      {"result names a missing plugin",
       [&] {
         answer_with(dict({{"result", dict({{"error", missing + "\nmore"}})}}));
       },
       kNotInstalled,
       missing,
       kReinstall,
       {"err: UniversalRender: Result is invalid or has error: " + missing + "\nmore"}},
      {"result with an error",
       [&] {
         answer_with(dict({{"result", dict({{"error", "No face in the Target Face layer"}})}}));
       },
       "Error in Dravo VANTIR",
       "No face in the Target Face layer",
       kCheckLogs,
       {"err: UniversalRender: Result is invalid or has error: No face in the Target Face layer"}},
      {"none result",
       [&] {
         answer_with(dict({{"result", VTR::Value()}}));
       },
       "Error in Dravo VANTIR",
       "",
       kCheckLogs,
       {"err: UniversalRender: Result is invalid or has error: "}},
      {"no image",
       [&] {
         answer_with(dict({{"result", dict({{"error", ""}, {"result", dict({})}})}}));
       },
       kInvalidResult,
       kInvalidDimensions,
       kCheckPluginLogs,
       {"err: UniversalRender: Invalid image dimensions: 0x0"}},
      {"image larger than the output",
       [&] { answer_with(result_with_image(VTR::Image(1000, 200, 3, 8, 1.0f, 0, 1.0f))); },
       kInvalidResult,
       kInvalidDimensions,
       kCheckPluginLogs,
       {"err: UniversalRender: Result image cannot be written into the output: 1000x200, 3 "
        "channels, 600000 samples, into 960x200"}},
      {"image with too few samples",
       [&] { answer_with(result_with_image(short_of_samples)); },
       kInvalidResult,
       kInvalidDimensions,
       kCheckPluginLogs,
       {"err: UniversalRender: Result image cannot be written into the output: 320x180, 3 "
        "channels, 100 samples, into 960x200"}},
      {"engine known not to start",
       [&] { client_->link().record_start_attempt(); },
       kCantConnect,
       kStartIt,
       "Then, click the Reconnect button from this plugin.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.set_abort(nullptr);
    client_->link().reconnect();
    c.arrange();
    // Wide enough that every text ends inside the frame.
    World input(960, 200, Depth::eight), output(960, 200, Depth::eight);
    paint(input);
    output.fill(9, 9, 9, 9);
    const std::size_t log_before = log_.lines().size();
    const std::size_t requests_before = engine_.request_count();
    EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);
    expect_panel(input, output, c.title, c.subtitle, c.detail);
    EXPECT_EQ(err_lines_since(log_.lines(), log_before), c.errors);
    if (c.errors.empty()) {
      EXPECT_EQ(engine_.request_count(), requests_before);
    }
  }
  host_.set_abort(nullptr);
  client_->link().reconnect();
}

TEST_F(FramePipeline, SkippedFramesShowThePanelAtEveryDepth) {
  client_->link().record_start_attempt();
  for (Depth depth : {Depth::sixteen, Depth::thirty_two}) {
    for (bool smart : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(depth) << (smart ? " smart" : " classic"));
      World input(960, 200, depth), output(960, 200, depth);
      paint(input);
      EXPECT_EQ(render(input, output, smart), PF_Err_NONE);
      expect_panel(input, output, kCantConnect, kStartIt,
                   "Then, click the Reconnect button from this plugin.");
    }
  }
  EXPECT_EQ(engine_.request_count(), 0u);
}

// An input the effect cannot read is no frame: the engine is not asked (an
// earlier frame's pixels in a kept block must not travel either), the output
// keeps what it held, and the host is told, on either render path.
TEST_F(FramePipeline, ARefusedInputFailsTheFrameWithoutCallingTheEngine) {
  answer_with_swapped_frames();
  // A frame large enough that its sample block is kept for the next one.
  World earlier(320, 280, Depth::eight), earlier_out(320, 280, Depth::eight);
  paint(earlier);
  ASSERT_EQ(host_.render(*instance_, earlier, earlier_out), PF_Err_NONE);
  const std::size_t requests_before = engine_.requests().size();

  struct Case {
    const char* name;
    int width, height;
    bool null_pixels;
  };
  const Case cases[] = {
      {"pixels that cannot be read", 320, 280, true},
      {"wider than an image can be", 70000, 2, false},
  };
  for (const bool smart : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (smart ? ", smart" : ", classic"));
      World input(c.width, c.height, Depth::eight), output(c.width, c.height, Depth::eight);
      input.fill(255, 200, 100, 50);
      output.fill(9, 9, 9, 9);
      void* const pixels = input.get()->data;
      if (c.null_pixels) input.get()->data = nullptr;
      const std::size_t log_before = log_.lines().size();
      EXPECT_EQ(render(input, output, smart), PF_Err_INTERNAL_STRUCT_DAMAGED);
      input.get()->data = pixels;

      EXPECT_EQ(engine_.requests().size(), requests_before);
      EXPECT_EQ(output.pixel8(0, 0).red, 9);
      const std::vector<std::string> errors = err_lines_since(log_.lines(), log_before);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front(), "err: Error: PF_Err_INTERNAL_STRUCT_DAMAGED (512)");
    }
  }
}

TEST_F(FramePipeline, DepthAndChannelMismatchesAreConvertedWithAWarning) {
  answer_with_swapped_frames(4, 8);
  World input(16, 16, Depth::sixteen), output(16, 16, Depth::sixteen);
  paint(input);
  EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);
  const auto lines = log_.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "warn: UniversalRender: Bit depth mismatch - expected: 16, got: 8");
  EXPECT_EQ(lines.back(),
            "warn: UniversalRender: Channel count mismatch - expected: 3 (RGB), got: 4");
  EXPECT_EQ(output.pixel16(15, 0).alpha, 32768);  // the engine's own alpha of 1.0
  EXPECT_NEAR(output.pixel16(15, 0).blue, input.pixel16(15, 0).red, 32768.0 / 255);
}

TEST_F(FramePipeline, SmartRenderChecksEverySlotBackIn) {
  host_.fail("checkout_param", PF_Err_BAD_CALLBACK_PARAM, 2);  // parameter 3 fails
  World input(8, 8, Depth::eight), output(8, 8, Depth::eight);
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.params_checked_out(), 2);
  EXPECT_EQ(host_.params_checked_in(), 2);  // what was checked out, nothing else
  EXPECT_EQ(host_.checkins_never_checked_out(), 0);
  EXPECT_EQ(host_.params_still_checked_out(), 0);
  EXPECT_EQ(engine_.request_count(), 0u);
  const auto lines = log_.lines();
  EXPECT_EQ(lines.back(), "err: PF_Cmd_SMART_RENDER. Code: PF_Err_BAD_CALLBACK_PARAM (516)");
}

TEST_F(FramePipeline, SeveralFramesAtOnceThroughOneClient) {
  answer_with_swapped_frames();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int frame = 0; frame < 3; ++frame) {
        World input(40 + t, 30, Depth::eight), output(40 + t, 30, Depth::eight);
        paint(input);
        const bool smart = (t + frame) % 2 == 0;
        if (render(input, output, smart) == PF_Err_NONE &&
            output.pixel8(39 + t, 0).blue == input.pixel8(39 + t, 0).red &&
            output.pixel8(0, 29).green == input.pixel8(0, 29).green) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, kThreads * 3);
}

// A UI command holds the host's interface lock, which a render thread's
// abort callback waits for (as in a host whose callbacks synchronise with its
// interface). The frame's exchange must go on while its thread waits in that
// callback and hand the request lock over when it ends, so that the
// command's calls reach the engine within their half second; an exchange
// that asked the host while holding the lock would keep the command out
// until it gave up.
TEST_F(FramePipeline, AFramesHostCallbacksNeverHoldAnInterfaceCommandOut) {
  std::atomic<bool> frame_received{false};
  engine_.set_responder([&frame_received](const RecordedRequest& request) {
    const VTR::Value value = decoded(request);
    if (value.get_string("method", "") == "function_exists") {
      return answer(dict({{"result", true}}));
    }
    if (value.get_string("function_name", "") == "user_changed_param") {
      return answer(dict({{"result", dict({{"error", ""}})}}));
    }
    ScriptedAnswer frame = answer(dict({{"result", swapped_frame(value)}}));
    frame.delay = std::chrono::milliseconds(300);
    frame_received = true;
    return frame;
  });
  World input(32, 16, Depth::eight), output(32, 16, Depth::eight);
  paint(input);
  PF_Err frame_err = PF_Err_NONE;
  std::thread render_thread([&] { frame_err = render(input, output, true); });
  for (int i = 0; i < 1000 && !frame_received; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const PF_Err command_err = host_.user_changed_param(*instance_, kParamTargetFace);
  render_thread.join();

  EXPECT_EQ(command_err, PF_Err_NONE);
  EXPECT_EQ(frame_err, PF_Err_NONE);
  EXPECT_EQ(output.pixel8(0, 0).blue, input.pixel8(0, 0).red);
  const auto requests = engine_.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& r) {
    return decoded(r).get_string("function_name", "") == "user_changed_param";
  }));
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(line.find("did not reach the engine"), std::string::npos) << line;
  }
}

// The engine wedges with a frame and a UI command is in flight (holding the
// host's interface lock the frame's abort callback waits for) when the user
// cancels: the frame still ends soon after, with its output untouched, and
// nothing deadlocks.
TEST_F(FramePipeline, ACancelEndsAWedgedFrameWhileAnInterfaceCommandIsInFlight) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> frame_received{false};
  engine_.set_responder([&frame_received](const RecordedRequest& request) {
    const VTR::Value value = decoded(request);
    if (value.get_string("function_name", "") == "render") {
      ScriptedAnswer wedged = answer(dict({{"result", swapped_frame(value)}}));
      wedged.delay = milliseconds(6000);
      frame_received = true;
      return wedged;
    }
    return answer(dict({{"result", true}}));
  });
  std::atomic<bool> cancelled{false};
  host_.set_abort([&cancelled] { return cancelled ? PF_Interrupt_CANCEL : PF_Err_NONE; });
  World input(32, 16, Depth::eight), output(32, 16, Depth::eight);
  paint(input);
  output.fill(7, 7, 7, 7);
  PF_Err frame_err = -1;
  Clock::time_point frame_ended;
  std::thread render_thread([&] {
    frame_err = render(input, output, true);
    frame_ended = Clock::now();
  });
  for (int i = 0; i < 1000 && !frame_received; ++i) std::this_thread::sleep_for(milliseconds(5));
  Clock::time_point cancel_at;
  std::thread user([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel_at = Clock::now();
    cancelled = true;
  });
  EXPECT_EQ(host_.user_changed_param(*instance_, kParamTargetFace), PF_Err_NONE);
  user.join();
  render_thread.join();

  EXPECT_EQ(frame_err, PF_Interrupt_CANCEL);
  EXPECT_EQ(output.pixel8(5, 5).red, 7);
  const auto after_cancel = std::chrono::duration_cast<milliseconds>(frame_ended - cancel_at);
  // Within a second of the cancel as a rule; the bound leaves room for a
  // loaded machine and stays far below the engine's six-second wedge.
  EXPECT_LT(after_cancel.count(), 2500) << after_cancel.count() << " ms";
}

TEST_F(FramePipeline, AFailingProgressCallbackSkipsTheOutputButNotTheFrame) {
  host_.set_progress([](A_long, A_long) { return PF_Err_OUT_OF_MEMORY; });
  std::atomic<int> polls{0};
  queue_then_answer_swapped(polls);
  World input(32, 32, Depth::eight), output(32, 32, Depth::eight);
  paint(input);
  output.fill(7, 7, 7, 7);
  const std::size_t log_before = log_.lines().size();
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_NONE);
  EXPECT_EQ(output.pixel8(31, 0).red, 7);  // the result came, but is not written
  EXPECT_EQ(output.pixel8(0, 31).alpha, 7);
  EXPECT_EQ(err_lines_since(log_.lines(), log_before),
            std::vector<std::string>{"err: Error: PF_Err_OUT_OF_MEMORY (4)"});
  EXPECT_EQ(methods().back(), "get_result");  // the call ran to its end, nothing aborted
}

TEST_F(FramePipeline, HostFailuresBeforeTheEngineReachTheHost) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool smart;
    PF_Err expected;
    std::vector<std::string> errors;
    bool output_checked_out;
  };
  World wide_face(70000, 1, Depth::eight);  // more than an image can hold
  const Case cases[] = {
      {"pixel format query fails",
       [&] { host_.fail("PF_GetPixelFormat", PF_Err_OUT_OF_MEMORY); },
       false,
       PF_Err_OUT_OF_MEMORY,
       {"err: Error: PF_Err_OUT_OF_MEMORY (4)",
        "err: PF_Cmd_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)"},
       true},
      {"target face cannot be converted",
       [&] { instance_->set_layer(kParamTargetFace, &wide_face); },
       false,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"err: Error: PF_Err_INTERNAL_STRUCT_DAMAGED (512)",
        "err: PF_Cmd_RENDER. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)"},
       true},
      {"input pixels cannot be checked out",
       [&] { host_.fail("checkout_layer_pixels", PF_Err_OUT_OF_MEMORY); },
       true,
       PF_Err_OUT_OF_MEMORY,
       {"err: Error: PF_Err_OUT_OF_MEMORY (4)",
        "err: PF_Cmd_SMART_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)"},
       false},
      {"output cannot be checked out",
       [&] { host_.fail("checkout_output", PF_Err_BAD_CALLBACK_PARAM); },
       true,
       PF_Err_BAD_CALLBACK_PARAM,
       {"err: Error: PF_Err_BAD_CALLBACK_PARAM (516)",
        "err: PF_Cmd_SMART_RENDER. Code: PF_Err_BAD_CALLBACK_PARAM (516)"},
       true},
  };
  answer_with_swapped_frames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear_failures();
    host_.clear_records();
    instance_->set_layer(kParamTargetFace, nullptr);
    c.arrange();
    World input(16, 16, Depth::eight), output(16, 16, Depth::eight);
    paint(input);
    output.fill(9, 9, 9, 9);
    const std::size_t log_before = log_.lines().size();
    const long checked_out = host_.params_checked_out();
    EXPECT_EQ(render(input, output, c.smart), c.expected);
    EXPECT_EQ(err_lines_since(log_.lines(), log_before), c.errors);
    EXPECT_EQ(engine_.request_count(), 0u);
    EXPECT_EQ(output.pixel8(3, 3).red, 9);
    if (c.smart) {
      EXPECT_EQ(host_.was_called("checkout_output"), c.output_checked_out);
      EXPECT_EQ(host_.params_checked_out(), checked_out);  // no parameter was checked out
      EXPECT_EQ(host_.checkins_never_checked_out(), 0);
    }
  }
  host_.clear_failures();
  instance_->set_layer(kParamTargetFace, nullptr);
}

TEST_F(FramePipeline, AnUnknownOutputFormatIsSentWithZeroBitsAndConvertedAsEightBit) {
  answer_with_swapped_frames();
  constexpr PF_PixelFormat kUnknown = 0x7a7a7a7a;  // "zzzz"
  host_.report_pixel_format(kUnknown);
  World input(16, 8, Depth::eight), output(16, 8, Depth::eight);
  paint(input);
  EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);
  host_.report_pixel_format(std::nullopt);
  const VTR::Value call = decoded(engine_.requests().back());
  EXPECT_EQ(call.get_path("args.image.bit_depth").integer(), 0);
  EXPECT_EQ(call.get_path("args.image.width").integer(), 16);
  // Zero bits is not 8: the image holds floats, read from an 8-bit world.
  EXPECT_EQ(call.get_path("args.image.pixels").kind(), VTR::Value::Kind::FloatArray);
  EXPECT_EQ(output.pixel8(15, 0).blue, input.pixel8(15, 0).red);
  EXPECT_EQ(output.pixel8(15, 0).alpha, input.pixel8(15, 0).alpha);
}

// The engine's answer when it depends on the whole frame: every pixel is
// the frame's mean colour.
VTR::Value mean_frame(const VTR::Value& request) {
  const VTR::Image image = VTR::Image::from_value(request.get_path("args.image"));
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::array<double, 3> sum{};
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      sum[c] += image.bit_depth == 8 ? std::get<0>(image.pixels)[i * 3 + c] / 255.0
                                     : std::get<1>(image.pixels)[i * 3 + c];
    }
  }
  VTR::Image out(image.width, image.height, 3, 32, 1.0f, 0, 1.0f);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      std::get<1>(out.pixels)[i * 3 + c] = static_cast<float>(sum[c] / double(pixels));
    }
  }
  return dict({{"error", ""}, {"result", dict({{"image", std::move(out).to_value()}})}});
}

// A host that wants part of a frame (a zoomed viewer, a region of interest)
// hands an output world for that part, placed by its origin. The engine
// still sees the whole frame, so the part equals the same part of the frame
// rendered whole; output pixels beyond the layer are left alone.
class PremiereFrames : public FramePipeline {
 protected:
  PremiereFrames() : FramePipeline({.appl_id = PF_APPL_ID_PREMIERE}) {}
};

// Premiere renders frames out of order on several threads, and a frame
// first at a low resolution and then at the full one: every frame comes out
// right and the engine hears each resolution's downsampling.
TEST_F(PremiereFrames, OutOfOrderAndLowThenFullResolution) {
  answer_with_swapped_frames();
  struct Job {
    A_long frame;
    int divide;  // the resolution: full size divided by this
  };
  const std::vector<std::vector<Job>> threads_jobs = {{{3, 1}, {1, 2}, {1, 1}}, {{2, 2}, {2, 1}}};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (const auto& jobs : threads_jobs) {
    threads.emplace_back([&, jobs] {
      for (const Job& job : jobs) {
        World input(48 / job.divide, 24 / job.divide, Depth::eight);
        World output(48 / job.divide, 24 / job.divide, Depth::eight);
        paint(input);
        const PF_RationalScale scale{1, static_cast<A_u_long>(job.divide)};
        if (host_.render(*instance_, input, output, job.frame, scale) == PF_Err_NONE &&
            output.pixel8(1, 1).blue == input.pixel8(1, 1).red &&
            output.pixel8(0, 0).green == input.pixel8(0, 0).green) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 5);
  std::multiset<std::pair<int, float>> seen;  // width, downsampling
  for (const RecordedRequest& request : engine_.requests()) {
    const VTR::Value value = decoded(request);
    if (value.get_string("function_name", "") != "render") continue;
    const VTR::Image image = VTR::Image::from_value(value.get_path("args.image"));
    seen.insert({image.width, image.downsample});
  }
  EXPECT_EQ(seen, (std::multiset<std::pair<int, float>>{
                      {48, 1.0f}, {24, 0.5f}, {48, 1.0f}, {24, 0.5f}, {48, 1.0f}}));
}

TEST_F(FramePipeline, PartOfAFrameEqualsThatPartOfTheWholeFrame) {
  engine_.set_responder([](const RecordedRequest& request) {
    return answer(dict({{"result", mean_frame(decoded(request))}}));
  });
  for (const Depth depth : {Depth::eight, Depth::thirty_two}) {
    World input(40, 30, depth), whole(40, 30, depth);
    paint(input);
    ASSERT_EQ(host_.smart_render(*instance_, input, whole), PF_Err_NONE);
    struct Case {
      const char* name;
      int left, top, width, height;
    };
    const Case cases[] = {
        {"inside", 5, 7, 12, 9},
        {"reaching past the layer", 32, 24, 16, 16},
    };
    // Premiere's classic render may hand a partial output too.
    for (const auto& [c, smart] : {std::pair{cases[0], true}, std::pair{cases[1], true},
                                   std::pair{cases[0], false}, std::pair{cases[1], false}}) {
      SCOPED_TRACE(std::string(c.name) + (smart ? ", smart" : ", classic"));
      World part(c.width, c.height, depth);
      part.fill(0, 0, 0, 0);
      part.get()->origin_x = c.left;
      part.get()->origin_y = c.top;
      ASSERT_EQ(render(input, part, smart), PF_Err_NONE);
      const VTR::Image sent =
          VTR::Image::from_value(decoded(engine_.requests().back()).get_path("args.image"));
      EXPECT_EQ(sent.width, 40);
      EXPECT_EQ(sent.height, 30);
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const bool on_layer = c.left + x < 40 && c.top + y < 30;
          const auto expected =
              on_layer ? argb(whole, c.left + x, c.top + y) : std::array<double, 4>{0, 0, 0, 0};
          ASSERT_EQ(argb(part, x, y), expected) << x << "," << y;
        }
      }
    }
  }
}

// A pre-render checkout stand-in: hands back `checkout` and records the
// layer and the request it was given under each checkout id.
PF_CheckoutResult checkout;
PF_Err checkout_code = PF_Err_NONE;
std::map<A_long, PF_RenderRequest> requested;
std::map<A_long, PF_ParamIndex> layer_checked_out;
int checkouts = 0;
PF_Err fake_checkout_layer(PF_ProgPtr, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* request, A_long, A_long, A_u_long,
                           PF_CheckoutResult* result) {
  ++checkouts;
  layer_checked_out[checkout_id] = index;
  requested[checkout_id] = *request;
  if (checkout_code == PF_Err_NONE) *result = checkout;
  return checkout_code;
}

// The input and the Target Face layer are each asked for whole (the extent
// first, through an empty request that renders nothing), under ids of their
// own; the output is what the host asked for, as far as the input layer
// reaches, a result rectangle is only ever widened, and one that meets
// nothing is empty, never inverted.
TEST_F(FramePipeline, PreRenderAsksForTheWholeLayerAndOnlyWidensTheResult) {
  struct Case {
    const char* name;
    PF_LRect before, from_checkout, after;
  };
  const Case cases[] = {
      {"widened up to the request", {0, 0, 10, 10}, {-5, 2, 12, 20}, {0, 0, 12, 20}},
      {"never narrowed", {0, 0, 10, 10}, {2, 3, 5, 6}, {0, 0, 10, 10}},
      {"an empty result takes the checkout's", {4, 4, 4, 9}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"an empty checkout changes nothing", {0, 0, 10, 10}, {5, 5, 5, 9}, {0, 0, 10, 10}},
      {"a layer beyond the request gives the request",
       {0, 0, 0, 0},
       {-50, -50, 99, 99},
       {1, 2, 30, 40}},
      {"a layer that misses the request gives the empty rectangle",
       {0, 0, 0, 0},
       {40, 50, 60, 70},
       {0, 0, 0, 0}},
  };
  PF_PreRenderCallbacks callbacks{};
  callbacks.checkout_layer = fake_checkout_layer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PF_PreRenderInput input{};
    input.output_request.rect = {1, 2, 30, 40};
    input.output_request.channel_mask = PF_ChannelMask_ALPHA;
    input.output_request.field = 3;
    PF_PreRenderOutput output{};
    output.result_rect = c.before;
    output.max_result_rect = {0, 0, 10, 10};
    checkout = {};
    checkout.result_rect = c.from_checkout;
    checkout.max_result_rect = {-100, -50, 100, 50};  // each rectangle grows by its own
    checkout_code = PF_Err_NONE;
    requested.clear();
    layer_checked_out.clear();
    PF_PreRenderExtra extra{&input, &output, &callbacks};
    EXPECT_EQ(host_.send(PF_Cmd_SMART_PRE_RENDER, instance_, nullptr, nullptr, &extra),
              PF_Err_NONE);
    const auto text = [](const PF_LRect& r) {
      return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
             "," + std::to_string(r.bottom);
    };
    ASSERT_EQ(requested.size(), 4u);
    EXPECT_EQ(layer_checked_out,
              (std::map<A_long, PF_ParamIndex>{
                  {0, 0}, {1, 0}, {2, kParamTargetFace}, {3, kParamTargetFace}}));
    for (A_long extent_id : {1, 3}) {
      EXPECT_EQ(text(requested[extent_id].rect), "0,0,0,0");  // the extent, never rendered
    }
    for (A_long whole_id : {0, 2}) {
      EXPECT_EQ(text(requested[whole_id].rect), "-100,-50,100,50");  // the whole layer
    }
    for (const auto& [id, request] : requested) {
      EXPECT_EQ(request.channel_mask, PF_ChannelMask_ARGB) << id;
      EXPECT_EQ(request.field, 3) << id;
    }
    EXPECT_EQ(input.output_request.channel_mask, PF_ChannelMask_ALPHA);  // the host's own kept
    EXPECT_EQ(text(output.result_rect), text(c.after));
    EXPECT_EQ(text(output.max_result_rect), "-100,-50,100,50");
  }

  // A failing checkout is logged, changes nothing and reaches the host: an
  // unchanged rectangle and success would read as a rightly empty frame.
  checkout_code = PF_Err_OUT_OF_MEMORY;
  checkouts = 0;
  PF_PreRenderInput input{};
  PF_PreRenderOutput output{};
  output.result_rect = {0, 0, 10, 10};
  PF_PreRenderExtra extra{&input, &output, &callbacks};
  const std::size_t log_before = log_.lines().size();
  EXPECT_EQ(host_.send(PF_Cmd_SMART_PRE_RENDER, instance_, nullptr, nullptr, &extra),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(checkouts, 1);
  EXPECT_EQ(output.result_rect.right, 10);
  EXPECT_EQ(output.max_result_rect.right, 0);
  EXPECT_EQ(
      err_lines_since(log_.lines(), log_before),
      (std::vector<std::string>{"err: Error: PF_Err_OUT_OF_MEMORY (4)",
                                "err: PF_Cmd_SMART_PRE_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)"}));
}

// A host that gives every unlocked handle new memory, as one compacting its
// heap may, and counts unlocks that no lock preceded.
class FramePipelineMovingHandles : public FramePipeline {
 protected:
  FramePipelineMovingHandles() : FramePipeline({.move_unlocked_handles = true}) {}
};

TEST_F(FramePipelineMovingHandles, GlobalAndSequenceDataSurviveMovesAndLocksBalance) {
  answer_with_swapped_frames();
  for (int frame = 0; frame < 3; ++frame) {
    for (bool smart : {false, true}) {
      World input(24, 16, Depth::eight), output(24, 16, Depth::eight);
      paint(input);
      ASSERT_EQ(render(input, output, smart), PF_Err_NONE);
      EXPECT_EQ(output.pixel8(23, 0).blue, input.pixel8(23, 0).red);
      const VTR::Value call = decoded(engine_.requests().back());
      EXPECT_EQ(call.get_path("args.instance_id").as_string(""),
                static_cast<const char*>(*instance_->sequence_data()));
    }
    EXPECT_EQ(host_.update_params_ui(*instance_), PF_Err_NONE);
    EXPECT_EQ(host_.sequence_resetup(*instance_), PF_Err_NONE);
  }
  const host::HandleCounts counts = host_.handle_counts();
  EXPECT_GT(counts.moves, 10);
  EXPECT_EQ(counts.unlocks_without_lock, 0);
  EXPECT_EQ(counts.locks, counts.unlocks);
  EXPECT_EQ(counts.bad, 0);
  EXPECT_EQ(counts.live, 2);  // the global record's handle and the instance's
}

TEST_F(FramePipeline, RenderWithoutGlobalRecordFails) {
  host_.global_setdown();
  World input(8, 8, Depth::eight), output(8, 8, Depth::eight);
  EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

// The applied layer's pixel aspect is the one the host states in PF_InData;
// the world handed to a classic render need not carry it.
class NonSquarePixels : public FramePipeline {
 protected:
  NonSquarePixels() : FramePipeline({.pixel_aspect_ratio = {10, 11}}) {}
};

TEST_F(NonSquarePixels, TheEngineGetsTheLayersPixelAspect) {
  answer_with_swapped_frames();
  World input(16, 16, Depth::eight), output(16, 16, Depth::eight);
  ASSERT_EQ(input.get()->pix_aspect_ratio.num, input.get()->pix_aspect_ratio.den);
  for (bool smart : {false, true}) {
    SCOPED_TRACE(smart ? "smart" : "classic");
    EXPECT_EQ(render(input, output, smart), PF_Err_NONE);
    const VTR::Image sent =
        VTR::Image::from_value(decoded(engine_.requests().back()).get_path("args.image"));
    EXPECT_FLOAT_EQ(sent.pix_aspect_ratio, 10.0f / 11.0f);
  }
}

}  // namespace
}  // namespace orvanel::shell
