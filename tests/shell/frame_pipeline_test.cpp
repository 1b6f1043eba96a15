/*
 * Runs whole frames through the effect, from the host's render command to a scripted engine and
 * back into the output world. A responder decodes the request and returns a frame with red and
 * blue exchanged, so a correct output cannot be a mere copy of the input. Other responders queue,
 * fail or answer with the wrong shape, and the tests then look at the pixels, the returned code,
 * the log and the requests made. The fixture must set up the effect and its sequence, and point
 * the client at the engine, before a frame is rendered.
 */
#include <atomic>
#include <thread>

#include "engine_answers.h"
#include "orvanel/render/frame_message.h"
#include "orvanel/shell/params.h"
#include "plugin_fixture.h"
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
  // After Effects' 16-bit samples end at 32768, not 65535.
  return depth == Depth::eight ? 255 : depth == Depth::sixteen ? 32768 : 1.0;
}

// A frame whose red rises along x and green along y; blue is a quarter.
void paint(World& world) {
  const double f = full(world.depth());
  for (int y = 0; y < world.height(); ++y) {
    for (int x = 0; x < world.width(); ++x) {
      // Dividing by the size less one makes the last column and row reach full intensity: in 8
      // bits and 64 columns, x = 63 gives red 255 and x = 10 gives 40.47, stored as 40. The world
      // needs at least two columns and two rows.
      const double r = f * x / (world.width() - 1), g = f * y / (world.height() - 1), b = f / 4;
      switch (world.depth()) {
        case Depth::eight:
          // Alpha is about half at every depth, so an opaque output pixel cannot have been copied
          // from the input.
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
  // Takes the whole decoded call, not just its image. The sample indices below rely on that image
  // having three channels.
  VTR::Image image = VTR::Image::from_value(request.get_path("args.image"));
  // A bit_depth of 0 keeps the depth of the request.
  VTR::Image out(image.width, image.height, static_cast<std::uint16_t>(channels),
                 static_cast<std::uint16_t>(bit_depth ? bit_depth : image.bit_depth), 1.0f, 0,
                 1.0f);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Channels 0 and 2 trade places and green stays. A fourth channel has no source and is
      // filled with 1.0.
      const int from = c == 0 ? 2 : c == 2 ? 0 : c;
      double v = c == 3 ? 1.0 : 0;
      if (c < 3) {
        v = image.bit_depth == 8 ? std::get<0>(image.pixels)[i * 3 + from] / 255.0
                                 : std::get<1>(image.pixels)[i * 3 + from];
      }
      if (out.bit_depth == 8) {
        // The half rounds to the nearest step; plain truncation could lose one when a sample comes
        // back from the division by 255 slightly low.
        std::get<0>(out.pixels)[i * channels + c] = static_cast<std::uint8_t>(v * 255 + 0.5);
      } else {
        std::get<1>(out.pixels)[i * channels + c] = static_cast<float>(v);
      }
    }
  }
  // This is the plugin's own result. The responders wrap it in a further "result", which belongs
  // to the call.
  return dict({{"error", ""}, {"result", dict({{"image", std::move(out).to_value()}})}});
}

class FramePipeline : public orvanel::testing::PluginTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host_.params_setup(), PF_Err_NONE);
    instance_ = &host_.new_instance();
    ASSERT_EQ(host_.sequence_setup(*instance_), PF_Err_NONE);
    client_ = point_client_at(engine_.port());
  }
  void TearDown() override {
    // Drops the test's share of the client first, so that the test does not keep it alive through
    // the effect's set-down.
    client_.reset();
    host_.global_setdown();
    PluginTest::TearDown();
  }

  // Answers every render call at once with the swapped frame.
  void answer_with_swapped_frames(int channels = 3, int bit_depth = 0) {
    // Captured by value, because the responder is called after this function has returned.
    engine_.set_responder([=](const RecordedRequest& request) {
      return answer(dict({{"result", swapped_frame(decoded(request), channels, bit_depth)}}));
    });
  }

  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : engine_.requests()) out.push_back(decoded(r).get_string("method", ""));
    return out;
  }

  PF_Err render(World& input, World& output, bool smart) {
    return smart ? host_.smart_render(*instance_, input, output)
                 : host_.render(*instance_, input, output);
  }

  TestEngine engine_;
  host::EffectInstance* instance_ = nullptr;
  std::shared_ptr<VTR::Rest> client_;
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
      // In 8 bits this allows one and a half steps. In 16 bits 1e-4 is about three steps of
      // 1/32768, far finer than an 8-bit detour would achieve.
      const double tolerance = depth == Depth::eight ? 1.5 / 255 : 1e-4;
      for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {10, 47}, {40, 20}}) {
        const auto in = argb(input, x, y);
        const auto out = argb(output, x, y);
        EXPECT_NEAR(out[0], 1.0, 1e-6);  // three channels back: opaque
        EXPECT_NEAR(out[1], in[3], tolerance) << x << "," << y;
        EXPECT_NEAR(out[2], in[2], tolerance) << x << "," << y;
        EXPECT_NEAR(out[3], in[1], tolerance) << x << "," << y;
      }
    }
  }
  // The last request comes from the final round of the loops, 32-bit and smart, hence the bit
  // depth of 32 below.
  const VTR::Value call = decoded(engine_.requests().back());
  EXPECT_EQ(call.get_string("function_name", ""), "render");
  const VTR::Value& args = call.get("args");
  EXPECT_EQ(args.get_string("instance_id", ""),
            static_cast<const char*>(*instance_->sequence_data()));
  EXPECT_EQ(args.get_path("params.model").integer(), 1);
  EXPECT_EQ(args.get_path("params.face_mode").integer(), 2);
  EXPECT_EQ(args.get_path("params.output").integer(), 1);
  // With no target face layer set, an image of width 0 is sent in its place.
  EXPECT_EQ(args.get_path("params.target_image.width").integer(), 0);
  EXPECT_EQ(args.get_path("image.channels").integer(), 3);
  EXPECT_EQ(args.get_path("image.bit_depth").integer(), 32);
}

TEST_F(FramePipeline, ParametersAndTargetFaceGoToTheEngine) {
  answer_with_swapped_frames();
  World target(20, 10, Depth::sixteen);
  paint(target);
  instance_->param(kParamModel).u.pd.value = 3;
  instance_->param(kParamFaceSelection).u.pd.value = 1;
  instance_->param(kParamOutput).u.pd.value = 2;
  instance_->set_layer(kParamTargetFace, &target);
  // The frame itself is left unpainted, since this test looks only at the request.
  World input(16, 16, Depth::eight), output(16, 16, Depth::eight);
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_NONE);
  const VTR::Value call = decoded(engine_.requests().back());
  const VTR::Value& params = call.get_path("args.params");
  EXPECT_EQ(params.get("model").integer(), 3);
  EXPECT_EQ(params.get("face_mode").integer(), 1);
  EXPECT_EQ(params.get("output").integer(), 2);
  // The 16-bit layer with alpha arrives as three channels of 8 bits.
  const VTR::Image face = VTR::Image::from_value(params.get("target_image"));
  EXPECT_EQ(face.width, 20);
  EXPECT_EQ(face.height, 10);
  EXPECT_EQ(face.channels, 3);
  EXPECT_EQ(face.bit_depth, 8);
  // The top-right pixel's red is full in the 16-bit layer, 255 in the image.
  EXPECT_EQ(std::get<0>(face.pixels)[19 * 3], 255);
}

TEST_F(FramePipeline, QueuedRenderRelaysProgressAndCancelKeepsTheOutput) {
  std::vector<std::pair<A_long, A_long>> progress;
  host_.set_progress([&](A_long current, A_long total) {
    progress.emplace_back(current, total);
    return PF_Err_NONE;
  });
  std::atomic<int> polls{0};
  VTR::Value result;
  engine_.set_responder([&](const RecordedRequest& request) -> ScriptedAnswer {
    const VTR::Value body = decoded(request);
    const std::string method = body.get_string("method", "");
    if (method == "call_plugin") {
      // The frame is made when the call arrives and kept, because the later get_result requests do
      // not carry the image.
      result = swapped_frame(body);
      return answer(dict({{"status", "queued"}}));
    }
    if (method == "get_progress") return answer(dict({{"result", dict({{"progress", 40}})}}));
    // The method is compared first, so progress requests do not advance the counter. Polls 1 to 3
    // find nothing and the fourth gets the frame.
    if (method == "get_result" && ++polls < 4) {
      ScriptedAnswer wait = answer(dict({{"result", dict({{"result", "no_result_found"}})}}));
      // The delay stretches the wait, leaving time for progress to be asked for.
      wait.delay = std::chrono::milliseconds(15);
      return wait;
    }
    if (method == "get_result") return answer(dict({{"result", result}}));
    return answer(dict({}));
  });
  World input(32, 32, Depth::eight), output(32, 32, Depth::eight);
  paint(input);
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_NONE);
  ASSERT_FALSE(progress.empty());
  // The engine's 40 is passed to the host as 40 of 100.
  EXPECT_EQ(progress.back(), (std::pair<A_long, A_long>{40, 100}));
  EXPECT_EQ(output.pixel8(31, 0).red, input.pixel8(31, 0).blue);

  // The user cancels while the engine works: the call is abandoned and the
  // output keeps what it held.
  polls = -1000;
  // With the counter at -1000, more than a thousand polls would find no result, so it is the
  // cancel that ends this render.
  host_.set_abort([] { return PF_Interrupt_CANCEL; });
  output.fill(7, 7, 7, 7);
  // A cancelled frame still returns PF_Err_NONE; the code 517 goes to the log.
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_NONE);
  EXPECT_EQ(methods().back(), "abort_request");
  EXPECT_EQ(output.pixel8(5, 5).red, 7);
  EXPECT_EQ(output.pixel8(5, 5).alpha, 7);
  const auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "err: Error: PF_Interrupt_CANCEL (517)"),
            lines.end());
}

// Where a panel was drawn: the band's first row (above the text) is the
// input darkened, the top row is the input made opaque.
void expect_panel(const World& input, const World& output) {
  const int x = input.width() - 2;
  const int band = render::message_layout(input.width(), input.height(), 1.0f).band_first_row;
  // Row 0 must lie above the band, or the two checks below would look at the same row.
  ASSERT_GT(band, 0);
  const auto top_in = argb(input, x, 0), top_out = argb(output, x, 0);
  EXPECT_NEAR(top_out[0], 1.0, 1e-6);
  EXPECT_NEAR(top_out[1], top_in[1], 1.0 / 255);
  const auto band_in = argb(input, x, band), band_out = argb(output, x, band);
  // Inside the band the picture keeps 40 percent of its intensity: a red of 200 becomes 80.
  EXPECT_NEAR(band_out[1], band_in[1] * 0.4, 2.0 / 255);
  EXPECT_NEAR(band_out[2], band_in[2] * 0.4, 2.0 / 255);
}

TEST_F(FramePipeline, FailuresShowTheReasonInTheFrame) {
  struct Case {
    const char* name;
    VTR::Value answer;
    std::string log_line;
  };
  // An error beside the outer "result" concerns the call, one inside it comes from the plugin. A
  // result without an image is treated as an image of 0x0, and a status other than queued, with no
  // result, as a message that was not sent.
  const Case cases[] = {
      {"plugin missing", dict({{"error", "Plugin 'Orvanel' not found\nTraceback"}}),
       "err: VTR Error in UniversalRender: Plugin 'Orvanel' not found\nTraceback [While doing the "
       "initial call]"},
      {"engine error", dict({{"result", dict({{"error", "No face in the Target Face layer"}})}}),
       "err: UniversalRender: Result is invalid or has error: No face in the Target Face layer"},
      {"none result", dict({{"result", VTR::Value()}}),
       "err: UniversalRender: Result is invalid or has error: "},
      {"no image", dict({{"result", dict({{"error", ""}, {"result", dict({})}})}}),
       "err: UniversalRender: Invalid image dimensions: 0x0"},
      {"not queued", dict({{"status", "busy"}}),
       "err: VTR Error in UniversalRender: Failed to send message []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.set_responder([&](const RecordedRequest&) { return answer(c.answer); });
    World input(320, 180, Depth::eight), output(320, 180, Depth::eight);
    paint(input);
    // The host is told the render succeeded; the user learns of the failure from the panel in the
    // frame.
    EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);
    expect_panel(input, output);
    EXPECT_EQ(log_.lines().back(), c.log_line);
  }
}

TEST_F(FramePipeline, AfterAFailedStartNoRequestIsMade) {
  // Marks the server start as already tried while the client is not connected, so the effect goes
  // straight to the panel.
  client_->server_start_attempted = true;
  World input(320, 180, Depth::thirty_two), output(320, 180, Depth::thirty_two);
  paint(input);
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_NONE);
  EXPECT_EQ(engine_.request_count(), 0u);
  expect_panel(input, output);
}

TEST_F(FramePipeline, DepthAndChannelMismatchesAreConvertedWithAWarning) {
  // Four channels of 8 bits, against a 16-bit frame that expects three.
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
  // The answer passed through 8 bits, so the value may be off by one such step, about 128 of
  // 32768.
  EXPECT_NEAR(output.pixel16(15, 0).blue, input.pixel16(15, 0).red, 32768.0 / 255);
}

TEST_F(FramePipeline, OversizedAnswerIsRefusedNotWrittenPastTheWorld) {
  engine_.set_responder([](const RecordedRequest&) {
    // Four times the output's width and height, so copying it whole would run past the world's
    // memory.
    VTR::Image big(64, 64, 3, 8, 1.0f, 0, 1.0f);
    return answer(
        dict({{"result",
               dict({{"error", ""}, {"result", dict({{"image", std::move(big).to_value()}})}})}}));
  });
  World input(16, 16, Depth::eight), output(16, 16, Depth::eight);
  output.fill(9, 9, 9, 9);
  EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_NONE);  // 512 stays inside the frame
  // The fill is intact, so the size was checked before the first pixel was written.
  EXPECT_EQ(output.pixel8(0, 0).red, 9);
  EXPECT_EQ(log_.lines().back(), "err: Error: PF_Err_INTERNAL_STRUCT_DAMAGED (512)");
}

TEST_F(FramePipeline, SmartRenderChecksEverySlotBackIn) {
  host_.fail("checkout_param", PF_Err_BAD_CALLBACK_PARAM, 2);  // parameter 3 fails
  World input(8, 8, Depth::eight), output(8, 8, Depth::eight);
  // A failed parameter check-out is returned to the host, unlike the engine failures above, and no
  // request is sent.
  EXPECT_EQ(host_.smart_render(*instance_, input, output), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.params_checked_out(), 2);
  // Check-in covers the seven slots however far the check-out got; tied to the successes it would
  // count 2.
  EXPECT_EQ(host_.params_checked_in(), 7);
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
        // The widths run from 40 to 43, one per thread, so a frame delivered to the wrong thread
        // would not fit its output.
        World input(40 + t, 30, Depth::eight), output(40 + t, 30, Depth::eight);
        paint(input);
        // Both render paths are mixed, within a thread and between threads.
        const bool smart = (t + frame) % 2 == 0;
        if (render(input, output, smart) == PF_Err_NONE &&
            output.pixel8(39 + t, 0).blue == input.pixel8(39 + t, 0).red &&
            output.pixel8(0, 29).green == input.pixel8(0, 29).green) {
          ++good;
        }
      }
    });
  }
  // The threads use the locals above by reference and must end before the count is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, kThreads * 3);
}

TEST_F(FramePipeline, RenderWithoutGlobalRecordFails) {
  // Tear-down calls this again, so a second set-down must be harmless.
  host_.global_setdown();
  World input(8, 8, Depth::eight), output(8, 8, Depth::eight);
  EXPECT_EQ(host_.render(*instance_, input, output), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

}  // namespace
}  // namespace orvanel::shell
