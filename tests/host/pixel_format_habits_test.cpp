// The worlds the substitute host hands: Premiere's in the first format of a
// depth the effect offered (its own BGRA when offered first), After
// Effects' always in ARGB; a world the host would not hand is a fault.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanel/host/substitute_host.h"
#include "orvanel/shell/core/host.h"

namespace orvanel::host {
namespace {

// What the effect below offers at global set-up. The fixture does not clear it, so a test sets it
// before calling global_setup().
std::vector<PrPixelFormat> offered;
std::vector<PrPixelFormat> seen;  // what the render's output world was said to be

// Plays a minimal effect that talks to the host through the pixel format suite. At global set-up
// it offers the formats of the list above in their order, and at each render it asks the format of
// the output world and notes it in seen. In a host other than Premiere it returns before asking
// for the suite, and commands other than these two succeed without doing anything.
PF_Err effect(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef* output,
              void*) {
  if (cmd == PF_Cmd_PARAMS_SETUP) out->num_params = 1;  // the input layer alone
  if (cmd != PF_Cmd_GLOBAL_SETUP && cmd != PF_Cmd_RENDER) return PF_Err_NONE;
  if (in->appl_id != PF_APPL_ID_PREMIERE) return PF_Err_NONE;  // the suite is Premiere's
  const auto* suite = static_cast<const PF_PixelFormatSuite1*>(
      shell::acquire_suite(in->pica_basicP, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1));
  if (suite == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (cmd == PF_Cmd_GLOBAL_SETUP) {
    for (const PrPixelFormat format : offered)
      suite->AddSupportedPixelFormat(in->effect_ref, format);
  } else {
    PrPixelFormat format = 0;
    const PF_Err err = suite->GetPixelFormat(output, &format);
    if (err != PF_Err_NONE) return err;
    seen.push_back(format);
  }
  shell::release_suite(in->pica_basicP, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
  return PF_Err_NONE;
}

// Both lists are globals shared by the tests, so the record of an earlier test is emptied before
// the next one starts.
class PixelFormatHabits : public ::testing::Test {
 protected:
  void SetUp() override { seen.clear(); }
};

TEST_F(PixelFormatHabits, PremiereHandsTheFirstOfferedFormatOfEachDepthAndRecordsOthers) {
  struct Case {
    const char* name;
    std::vector<PrPixelFormat> offered;
    // The byte order the host is expected to choose for its 8-bit and its 32-bit worlds.
    Order eight, thirty_two;
  };
  // In the first case the ARGB formats are offered too, but later, so they lose at both depths.
  // The second offers no 32-bit format and the third nothing at all; ARGB is then the expected
  // answer for a depth without an offer.
  const Case cases[] = {
      {"BGRA first",
       {PrPixelFormat_BGRA_4444_8u, PrPixelFormat_BGRA_4444_32f, PrPixelFormat_ARGB_4444_8u,
        PrPixelFormat_ARGB_4444_32f},
       Order::bgra,
       Order::bgra},
      {"ARGB first",
       {PrPixelFormat_ARGB_4444_8u, PrPixelFormat_BGRA_4444_8u},
       Order::argb,
       Order::argb},
      {"nothing offered", {}, Order::argb, Order::argb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This must come before global_setup(), during which the effect reads the list. A fresh host
    // for each case keeps earlier offers out of the result.
    offered = c.offered;
    SubstituteHost host(effect, {.appl_id = PF_APPL_ID_PREMIERE});
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    EXPECT_EQ(host.pixel_order(Depth::eight), c.eight);
    EXPECT_EQ(host.pixel_order(Depth::thirty_two), c.thirty_two);
  }

  offered = {PrPixelFormat_BGRA_4444_8u, PrPixelFormat_BGRA_4444_32f};
  SubstituteHost host(effect, {.appl_id = PF_APPL_ID_PREMIERE});
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  EffectInstance& instance = host.new_instance();
  ASSERT_EQ(host.sequence_setup(instance), PF_Err_NONE);
  for (const Depth depth : {Depth::eight, Depth::thirty_two}) {
    // Both worlds are in the order offered first for their depth, so the renders must leave no
    // fault behind.
    World input(4, 2, depth, {.order = Order::bgra}), output(4, 2, depth, {.order = Order::bgra});
    EXPECT_EQ(host.render(instance, input, output), PF_Err_NONE);
  }
  // Two renders leave two entries, one for each depth in the order of the loop.
  EXPECT_EQ(seen,
            (std::vector<PrPixelFormat>{PrPixelFormat_BGRA_4444_8u, PrPixelFormat_BGRA_4444_32f}));
  EXPECT_EQ(host.faults(), std::vector<std::string>{});
  // An ARGB world was not offered: Premiere would not have handed it.
  World input(4, 2, Depth::eight), output(4, 2, Depth::eight);
  // The host notes the wrong worlds as faults but still runs the render, which succeeds.
  EXPECT_EQ(host.render(instance, input, output), PF_Err_NONE);
  const std::string fault = "PF_Cmd_RENDER: a world of pixel format " +
                            std::to_string(PrPixelFormat_ARGB_4444_8u) +
                            ", which the effect did not offer";
  // The text appears twice because the input and the output world are both in the format that was
  // not offered.
  EXPECT_EQ(host.faults(), (std::vector<std::string>{fault, fault}));
}

TEST_F(PixelFormatHabits, AfterEffectsHandsOnlyArgbWorlds) {
  offered = {};
  SubstituteHost host(effect);
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  EffectInstance& instance = host.new_instance();
  ASSERT_EQ(host.sequence_setup(instance), PF_Err_NONE);
  EXPECT_EQ(host.pixel_order(Depth::eight), Order::argb);
  World input(4, 2, Depth::eight, {.order = Order::bgra}), output(4, 2, Depth::eight);
  // Here the host throws instead of recording a fault, and one BGRA world is enough: the output is
  // an ordinary ARGB one.
  EXPECT_THROW(host.render(instance, input, output), std::logic_error);
}

// set() and at() speak alpha, red, green, blue; memory holds the world's order.
TEST_F(PixelFormatHabits, BgraWorldsHoldBlueGreenRedAlphaInMemory) {
  World bgra(2, 1, Depth::eight, {.order = Order::bgra});
  bgra.set(1, 0, 4, 3, 2, 1);
  // An 8-bit pixel takes 4 bytes, so adding 4 steps over pixel 0 to the one set at x = 1.
  const auto* bytes = reinterpret_cast<const unsigned char*>(bgra.row(0)) + 4;
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(bgra.at(1, 0), (std::array<double, 4>{4, 3, 2, 1}));
  World floats(1, 1, Depth::thirty_two, {.order = Order::bgra});
  // The values are sums of powers of two, which a float holds exactly, so the comparison below
  // needs no tolerance.
  floats.fill(0.5, 0.25, 0.125, 1.0);
  float samples[4];
  std::memcpy(samples, floats.row(0), sizeof samples);
  EXPECT_EQ(std::vector<float>(samples, samples + 4),
            (std::vector<float>{1.0f, 0.125f, 0.25f, 0.5f}));
}

}  // namespace
}  // namespace orvanel::host
