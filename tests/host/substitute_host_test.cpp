/*
 * Tests the substitute host from the effect's side. A test sets the shared body, sends a command
 * through the host, and the body then runs inside that command and calls the host's callbacks and
 * suites as an effect would. Afterwards the test reads what the host recorded: counts, calls,
 * messages and faults. Many misuses are recorded while the command still succeeds, so a return
 * value of PF_Err_NONE alone does not show that the effect behaved.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvanel/host/substitute_host.h"
#include "orvanel/shell/core/host.h"
#include "scripted_effect.h"

namespace orvanel::host {
namespace {

using scripted::body;
using scripted::effect;

// The base class clears the body after each test. That matters because many bodies capture a
// test's local variables by reference and would otherwise outlive them.
class Host : public scripted::EffectTest {};

TEST_F(Host, HandleMemoryIsCountedAndCanFail) {
  SubstituteHost host(effect);
  body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    PF_Handle a = in->utils->host_new_handle(16);
    PF_Handle b = in->utils->host_new_handle(255);
    EXPECT_NE(a, nullptr);
    auto* bytes = static_cast<char*>(in->utils->host_lock_handle(b));
    EXPECT_EQ(bytes, *b);  // dereferencing the handle gives the memory
    std::memset(bytes, 'x', 255);
    in->utils->host_unlock_handle(b);
    in->utils->host_dispose_handle(a);
    in->utils->host_dispose_handle(a);  // twice: the host notices, nothing breaks
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_SEQUENCE_SETUP);
  HandleCounts counts = host.handle_counts();
  // Handle a is disposed once, and its second disposal counts as bad instead of as disposed.
  // Handle b is never disposed, so one handle stays live.
  EXPECT_EQ(counts.created, 2);
  EXPECT_EQ(counts.disposed, 1);
  EXPECT_EQ(counts.live, 1);
  EXPECT_EQ(counts.locks, 1);
  EXPECT_EQ(counts.unlocks, 1);
  EXPECT_EQ(counts.bad, 1);

  // The last argument is how many calls still succeed: the first new handle is given, the second
  // comes back null. The error value is 0 because this callback reports failure by its null
  // pointer.
  host.fail("host_new_handle", 0, 1);
  body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    EXPECT_NE(in->utils->host_new_handle(1), nullptr);
    EXPECT_EQ(in->utils->host_new_handle(1), nullptr);
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_SEQUENCE_SETUP);
  // Two from the first command and one from the second; the refused call is not counted as
  // created.
  EXPECT_EQ(host.handle_counts().created, 3);
}

TEST_F(Host, LocksAreCountedPerHandleAndAnUnlockWithoutLockIsReported) {
  SubstituteHost host(effect);
  body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    PF_Handle a = in->utils->host_new_handle(8);
    PF_Handle b = in->utils->host_new_handle(8);
    EXPECT_NE(in->utils->host_lock_handle(a), nullptr);
    EXPECT_NE(in->utils->host_lock_handle(a), nullptr);  // nested
    in->utils->host_unlock_handle(a);
    in->utils->host_unlock_handle(a);
    in->utils->host_unlock_handle(a);  // one too many
    in->utils->host_unlock_handle(b);  // never locked: a lock of a does not count for b
    in->utils->host_dispose_handle(a);
    in->utils->host_dispose_handle(b);
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_SEQUENCE_SETUP);
  HandleCounts counts = host.handle_counts();
  EXPECT_EQ(counts.locks, 2);
  // Every unlock counts here, matched or not: three of a and one of b. Two of them had no lock to
  // release, the third of a and the only one of b.
  EXPECT_EQ(counts.unlocks, 4);
  EXPECT_EQ(counts.unlocks_without_lock, 2);

  // A lock can be made to fail; it gives null and counts nothing.
  host.fail("host_lock_handle", 0);
  body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    PF_Handle a = in->utils->host_new_handle(8);
    EXPECT_EQ(in->utils->host_lock_handle(a), nullptr);
    in->utils->host_dispose_handle(a);
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_SEQUENCE_SETUP);
  counts = host.handle_counts();
  EXPECT_EQ(counts.locks, 2);
  // The handle whose lock failed was still disposed, so nothing stays live.
  EXPECT_EQ(counts.live, 0);
}

TEST_F(Host, AMovingHostGivesUnlockedHandlesNewMemory) {
  SubstituteHost host(effect, {.move_unlocked_handles = true});
  // These live outside the body because the handles are created in one command and looked at
  // during and after later ones. A handle itself keeps its value; only the memory address it
  // points to may change.
  PF_Handle loose = nullptr, held = nullptr;
  void* loose_was = nullptr;
  void* held_was = nullptr;
  body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    loose = in->utils->host_new_handle(4);
    held = in->utils->host_new_handle(4);
    // Four bytes include the terminating zero, which the string comparisons further down rely on.
    std::memcpy(*loose, "abc", 4);
    held_was = in->utils->host_lock_handle(held);
    std::memcpy(held_was, "xyz", 4);
    loose_was = *loose;
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_SEQUENCE_SETUP);
  // The next command does no work of its own, so any change in the handles comes from the host.
  body = nullptr;
  host.send(PF_Cmd_FRAME_SETUP);  // every command may find its handles moved
  EXPECT_NE(*loose, loose_was);
  EXPECT_STREQ(static_cast<const char*>(*loose), "abc");
  // The test reads through the old pointer on purpose: a moving host has to keep the old block
  // readable and overwrite it, so that an effect holding a stale pointer sees garbage instead of
  // its old data.
  EXPECT_EQ(*static_cast<const unsigned char*>(loose_was), 0xDD);  // the old place is garbage
  EXPECT_EQ(*held, held_was);                                      // locked: stays
  EXPECT_EQ(host.handle_counts().moves, 1);

  // Releasing the last lock lets the handle move at once.
  body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    in->utils->host_unlock_handle(held);
    // The move happens inside the unlock call, not at the next command, so a pointer taken from
    // the lock is stale as soon as the lock is released.
    EXPECT_NE(*held, held_was);
    EXPECT_STREQ(static_cast<const char*>(*held), "xyz");
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_FRAME_SETUP);
  EXPECT_EQ(host.handle_counts().unlocks_without_lock, 0);
}

TEST_F(Host, OnlyACheckedOutParameterCanBeCheckedIn) {
  SubstituteHost host(effect);
  // No body is set yet, so the effect adds nothing and parameter 0 is the input layer.
  host.params_setup();
  EffectInstance& instance = host.new_instance();
  body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    // Two records tell the cases apart: out goes through a checkout, never does not.
    PF_ParamDef out{}, never{};
    EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 0, 0, 1, 25, &out), PF_Err_NONE);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &never), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &out), PF_Err_NONE);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &out), PF_Err_BAD_CALLBACK_PARAM);
    return PF_Err_NONE;
  };
  host.send(PF_Cmd_COMPLETELY_GENERAL, &instance);
  EXPECT_EQ(host.params_checked_out(), 1);
  EXPECT_EQ(host.params_checked_in(), 1);
  // One is the record that was never checked out, the other the second check-in of out. Neither
  // adds to the number checked in, which stays at 1.
  EXPECT_EQ(host.checkins_never_checked_out(), 2);
  EXPECT_EQ(host.params_still_checked_out(), 0);
}

TEST_F(Host, OutputRecordsStartWithTheFlagsGivenAndFormatsCanBeOverridden) {
  SubstituteHost host(effect);
  host.set_out_flags_on_entry(0x40, 0x80);
  host.report_pixel_format(0x7a7a7a7a);
  // Sixteen bits a channel would be reported as ARGB64, so the made-up format seen first can only
  // come from the override.
  World world(2, 2, Depth::sixteen);
  PF_OutFlags seen = 0;
  PF_OutFlags2 seen2 = 0;
  PF_PixelFormat format = 0;
  body = [&](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
    seen = out->out_flags;
    seen2 = out->out_flags2;
    shell::SuiteScope<PF_WorldSuite2> suite(in);
    return suite->PF_GetPixelFormat(world.get(), &format);
  };
  EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_EQ(seen, 0x40);
  EXPECT_EQ(seen2, 0x80);
  EXPECT_EQ(format, 0x7a7a7a7a);
  // An empty optional ends the override, and the same world reports its real format again.
  host.report_pixel_format(std::nullopt);
  host.send(PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(format, PF_PixelFormat_ARGB64);
}

TEST_F(Host, ParametersAreAddedUntilAnInjectedFailure) {
  SubstituteHost host(effect);
  // Two additions succeed and the third fails with this error.
  host.fail("add_param", PF_Err_OUT_OF_MEMORY, 2);
  body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
    for (int i = 0; i < 4; ++i) {
      PF_ParamDef def{};
      def.param_type = PF_Param_POPUP;
      def.uu.id = 100 + i;
      def.u.pd = {1, 2, 1, {"One|Two"}};
      const PF_Err err = in->inter.add_param(in->effect_ref, -1, &def);
      // Handing the error on ends the loop early, so the fourth addition is never tried and the
      // call list holds three entries, the failed one included.
      if (err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
  };
  EXPECT_EQ(host.params_setup(), PF_Err_OUT_OF_MEMORY);
  ASSERT_EQ(host.param_definitions().size(), 3u);  // the input layer and two
  // Index 0 is the input layer, so the popups with ids 100 and 101 are at 1 and 2.
  EXPECT_EQ(host.param_definitions()[2].uu.id, 101);
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"add_param", "add_param", "add_param"}));
}

// A case holds a host, a suite with its version, and whether the host should grant it. Each suite
// must follow the application the host plays: the stream suite goes to After Effects, the pixel
// format suite to Premiere.
TEST_F(Host, SuitesFollowTheHostMode) {
  struct Case {
    A_long appl_id;
    const char* name;
    A_long version;
    bool granted;
  };
  const Case cases[] = {
      {PF_APPL_ID_AFTER_EFFECTS, kAEGPStreamSuite, kAEGPStreamSuiteVersion10, true},
      {PF_APPL_ID_AFTER_EFFECTS, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1, false},
      {PF_APPL_ID_AFTER_EFFECTS, kPFWorldSuite, 1, false},  // only version 2 is offered
      {PF_APPL_ID_PREMIERE, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11, false},
      {PF_APPL_ID_PREMIERE, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1, true},
      {PF_APPL_ID_PREMIERE, kPFHandleSuite, kPFHandleSuiteVersion2, true},
  };
  for (const Case& c : cases) {
    SubstituteHost host(effect, {.appl_id = c.appl_id});
    bool granted = false;
    body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
      granted = shell::acquire_suite(in->pica_basicP, c.name, c.version) != nullptr;
      // Only a granted suite is released; the count of suites held must be back at 0 either way.
      if (granted) shell::release_suite(in->pica_basicP, c.name, c.version);
      return PF_Err_NONE;
    };
    // Which command is sent does not matter here; it only gives the body a chance to run inside
    // the host.
    host.send(PF_Cmd_ABOUT);
    EXPECT_EQ(granted, c.granted) << c.name;
    EXPECT_EQ(host.suites_held(), 0);
  }
}

TEST_F(Host, WorldsReportTheirFormatsAndLayout) {
  World bottom_up(3, 2, Depth::sixteen, {.padding_bytes = 8, .bottom_up = true});
  // Three pixels of 8 bytes and 8 bytes of padding make 32 bytes a row. The sign is negative
  // because in a bottom-up world the next row lies at a lower address.
  EXPECT_EQ(bottom_up.get()->rowbytes, -(3 * 8 + 8));
  // Row 1 therefore starts 32 bytes before row 0, whatever the padding holds.
  EXPECT_EQ(bottom_up.row(1) + 32, bottom_up.row(0));
  // The members of a 16-bit pixel are alpha, red, green and blue in that order, so blue is the 4.
  bottom_up.pixel16(2, 1) = {1, 2, 3, 4};
  EXPECT_EQ(bottom_up.pixel16(2, 1).blue, 4);

  struct Case {
    A_long appl_id;
    Depth depth;
    PF_PixelFormat world_suite;
  };
  const Case cases[] = {
      {PF_APPL_ID_AFTER_EFFECTS, Depth::eight, PF_PixelFormat_ARGB32},
      {PF_APPL_ID_AFTER_EFFECTS, Depth::sixteen, PF_PixelFormat_ARGB64},
      {PF_APPL_ID_AFTER_EFFECTS, Depth::thirty_two, PF_PixelFormat_ARGB128},
      {PF_APPL_ID_PREMIERE, Depth::sixteen, PrPixelFormat_ARGB_4444_16u},
      {PF_APPL_ID_PREMIERE, Depth::thirty_two, PrPixelFormat_ARGB_4444_32f},
  };
  for (const Case& c : cases) {
    SubstituteHost host(effect, {.appl_id = c.appl_id});
    World world(2, 2, c.depth);
    PF_PixelFormat format = 0;
    PF_Err unknown_world = PF_Err_NONE;
    body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
      shell::SuiteScope<PF_WorldSuite2> suite(in);
      // A world the host did not make must be refused. It is asked about first, so that the format
      // left behind is the one of the real world.
      PF_EffectWorld stranger{};
      unknown_world = suite->PF_GetPixelFormat(&stranger, &format);
      return suite->PF_GetPixelFormat(world.get(), &format);
    };
    EXPECT_EQ(host.send(PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(format, c.world_suite);
    EXPECT_EQ(unknown_world, PF_Err_BAD_CALLBACK_PARAM);
  }
}

TEST_F(Host, SmartRenderHandsOutTheFrameWorldsAndProgrammedAnswers) {
  SubstituteHost host(effect);
  host.params_setup();
  EffectInstance& instance = host.new_instance();
  World input(8, 6, Depth::thirty_two);
  World output(8, 6, Depth::thirty_two);
  host.set_abort([] { return PF_Interrupt_CANCEL; });
  std::vector<std::pair<A_long, A_long>> progress;
  host.set_progress([&](A_long current, A_long total) {
    progress.emplace_back(current, total);
    return PF_Err_NONE;
  });
  PF_CheckoutResult checkout{};
  // One body serves both halves of a smart render, and the command decides what extra points to:
  // the pre-render record or the render record. The layer is checked out in the first half under
  // id 0, and the second half asks for its pixels by that id.
  body = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void* extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
      auto* pre = static_cast<PF_PreRenderExtra*>(extra);
      return pre->cb->checkout_layer(in->effect_ref, 0, 0, &pre->input->output_request,
                                     in->current_time, in->time_step, in->time_scale, &checkout);
    }
    auto* smart = static_cast<PF_SmartRenderExtra*>(extra);
    PF_EffectWorld* in_world = nullptr;
    PF_EffectWorld* out_world = nullptr;
    EXPECT_EQ(smart->cb->checkout_layer_pixels(in->effect_ref, 0, &in_world), PF_Err_NONE);
    EXPECT_EQ(smart->cb->checkout_output(in->effect_ref, &out_world), PF_Err_NONE);
    EXPECT_EQ(in_world, input.get());
    EXPECT_EQ(out_world, output.get());
    EXPECT_EQ(in->inter.progress(in->effect_ref, 40, 100), PF_Err_NONE);
    // The programmed cancel travels from the abort callback through the effect's return value to
    // the result of smart_render().
    return in->inter.abort(in->effect_ref);
  };
  EXPECT_EQ(host.smart_render(instance, input, output, 3), PF_Interrupt_CANCEL);
  // The rectangles take in the whole 8x6 input.
  EXPECT_EQ(checkout.result_rect.right, 8);
  EXPECT_EQ(checkout.max_result_rect.bottom, 6);
  EXPECT_EQ(progress, (std::vector<std::pair<A_long, A_long>>{{40, 100}}));

  // The failure is set to hit the first call, and the pre-render of the new body checks out
  // nothing, so the error must come from the render half.
  host.fail("checkout_output", PF_Err_OUT_OF_MEMORY);
  body = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void* extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) return PF_Err_NONE;
    PF_EffectWorld* out_world = nullptr;
    return static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(in->effect_ref,
                                                                         &out_world);
  };
  EXPECT_EQ(host.smart_render(instance, input, output), PF_Err_OUT_OF_MEMORY);
}

// After Effects hands an instance's sequence data out read-only while a frame
// renders: a lock, an unlock or a write by a render command is a fault.
// Premiere does not, and a classic render comes with its frame set-up and
// set-down in both.
TEST_F(Host, SequenceDataIsReadOnlyWhileAFrameRendersInAfterEffects) {
  for (const bool premiere : {false, true}) {
    SubstituteHost host(effect,
                        {.appl_id = premiere ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS});
    EffectInstance& instance = host.new_instance();
    body = [](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
      // Gives the instance a handle for its sequence data; the next body takes it from the
      // instance and locks it during the render.
      if (cmd == PF_Cmd_SEQUENCE_SETUP) out->sequence_data = in->utils->host_new_handle(8);
      return PF_Err_NONE;
    };
    ASSERT_EQ(host.sequence_setup(instance), PF_Err_NONE);
    World input(4, 4, Depth::eight), output(4, 4, Depth::eight);
    std::vector<PF_Cmd> commands;
    body = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
      commands.push_back(cmd);
      if (cmd != PF_Cmd_RENDER && cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
      // After Effects gives the handle out through the suite only.
      EXPECT_EQ(in->sequence_data == nullptr, !premiere);
      // The handle is taken from the instance because the input record carries none in After
      // Effects. This lets the body make the forbidden calls in both hosts.
      PF_Handle handle = instance.sequence_data();
      auto* bytes = static_cast<char*>(in->utils->host_lock_handle(handle));
      // Adding 1 changes the byte whatever it held before, so the host can notice the write.
      bytes[0] = static_cast<char>(bytes[0] + 1);
      in->utils->host_unlock_handle(handle);
      return PF_Err_NONE;
    };
    EXPECT_EQ(host.render(instance, input, output), PF_Err_NONE);
    EXPECT_EQ(commands,
              (std::vector<PF_Cmd>{PF_Cmd_FRAME_SETUP, PF_Cmd_RENDER, PF_Cmd_FRAME_SETDOWN}));
    if (!premiere) {
      EXPECT_EQ(host.smart_render(instance, input, output), PF_Err_NONE);
    }
    // The lock and the unlock are reported as they happen and the write after them, under the
    // command's name. The faults add up over the classic and the smart render, so After Effects
    // shows the three twice.
    const std::vector<std::string> expected =
        premiere ? std::vector<std::string>{}
                 : std::vector<std::string>{
                       "host_lock_handle: the sequence data handle during a render",
                       "host_unlock_handle: the sequence data handle during a render",
                       "PF_Cmd_RENDER: the sequence data was written",
                       "host_lock_handle: the sequence data handle during a render",
                       "host_unlock_handle: the sequence data handle during a render",
                       "PF_Cmd_SMART_RENDER: the sequence data was written"};
    EXPECT_EQ(host.faults(), expected) << (premiere ? "Premiere" : "After Effects");
    // The body refers to variables of this round, so it is dropped before they go out of scope.
    body = nullptr;
  }
}

// Pre-render may check out any layer parameter, each under an id of its own,
// and the render asks for each id's pixels once.
TEST_F(Host, AnyLayerIsCheckedOutUnderItsOwnIdAndItsPixelsAskedForOnce) {
  SubstituteHost host(effect);
  body = [](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
    PF_ParamDef def{};
    def.param_type = PF_Param_LAYER;
    def.uu.id = 7;
    // The count includes the input layer, so one added layer parameter makes two.
    out->num_params = 2;
    return in->inter.add_param(in->effect_ref, -1, &def);
  };
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  EffectInstance& instance = host.new_instance();
  World input(8, 6, Depth::eight), output(8, 6, Depth::eight), other(5, 4, Depth::eight);
  // Marks the last pixel of the 5x4 layer, which is found again only if both its width and its row
  // length are right.
  other.pixel8(4, 3).red = 200;
  instance.set_layer(1, &other);
  PF_CheckoutResult other_result{};
  // What the render saw: the worlds live only as long as the frame.
  std::vector<PF_EffectWorld*> worlds;
  A_long other_width = 0;
  A_u_char other_red = 0;
  body = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void* extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
      auto* pre = static_cast<PF_PreRenderExtra*>(extra);
      PF_CheckoutResult ignored{};
      const PF_RenderRequest& request = pre->input->output_request;
      // The two numbers after the effect reference are the parameter index and the checkout id:
      // the input goes under id 1, the added layer under id 2. The third call repeats id 2 to
      // provoke a fault.
      pre->cb->checkout_layer(in->effect_ref, 0, 1, &request, 0, 1, 25, &ignored);
      pre->cb->checkout_layer(in->effect_ref, 1, 2, &request, 0, 1, 25, &other_result);
      pre->cb->checkout_layer(in->effect_ref, 1, 2, &request, 0, 1, 25, &other_result);
      return PF_Err_NONE;
    }
    auto* smart = static_cast<PF_SmartRenderExtra*>(extra);
    // Id 2 is asked for twice to provoke the second fault; the repeated call still returns without
    // an error.
    for (A_long id : {1, 2, 2}) {
      PF_EffectWorld* world = nullptr;
      EXPECT_EQ(smart->cb->checkout_layer_pixels(in->effect_ref, id, &world), PF_Err_NONE);
      worlds.push_back(world);
    }
    // A null world would already fail the test below; the check keeps it from crashing here first.
    // The values are copied out now, while the frame's worlds still exist.
    if (worlds[1] != nullptr) {
      other_width = worlds[1]->width;
      // Rows are rowbytes apart, which may be more than width times pixel size, so row 3 is
      // reached in bytes and only then is pixel 4 picked.
      other_red = reinterpret_cast<const PF_Pixel8*>(static_cast<const char*>(worlds[1]->data) +
                                                     3 * worlds[1]->rowbytes)[4]
                      .red;
    }
    return PF_Err_NONE;
  };
  ASSERT_EQ(host.smart_render(instance, input, output), PF_Err_NONE);
  EXPECT_EQ(other_result.max_result_rect.right, 5);
  EXPECT_EQ(other_result.result_rect.bottom, 4);
  ASSERT_EQ(worlds.size(), 3u);
  EXPECT_EQ(worlds[0], input.get());
  EXPECT_NE(worlds[1], nullptr);
  EXPECT_EQ(other_width, 5);
  EXPECT_EQ(other_red, 200);
  EXPECT_EQ(host.faults(),
            (std::vector<std::string>{"checkout_layer: checkout id 2 used twice in one frame",
                                      "checkout_layer_pixels: checkout id 2 asked for twice"}));
}

// What the hosts would show the user, and the one thread they send their
// interface commands from.
TEST_F(Host, MessagesAreShownAndInterfaceCommandsComeFromOneThread) {
  SubstituteHost host(effect);
  body = [](PF_Cmd cmd, PF_InData*, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
    std::strcpy(out->return_msg, cmd == PF_Cmd_ABOUT ? "About me" : "It broke");
    // The flag asks the host to show the text as an error, which gives the recorded message its
    // "error: " prefix. The text of the about command is recorded as it stands.
    if (cmd != PF_Cmd_ABOUT) out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    return PF_Err_NONE;
  };
  host.about();
  std::thread render_thread([&host] { host.send(PF_Cmd_GLOBAL_SETUP); });
  // Joining first means the lists are read only after the other thread has finished with them.
  render_thread.join();
  EXPECT_EQ(host.messages(), (std::vector<std::string>{"About me", "error: It broke"}));
  EXPECT_EQ(host.faults(),
            std::vector<std::string>{"command " + std::to_string(PF_Cmd_GLOBAL_SETUP) +
                                     " sent from a render thread"});
}

TEST(World, ALayerParametersCopyIsFoundByItsPixels) {
  World world(4, 3, Depth::sixteen);
  // The second world has the same size and depth, so only the address of the pixels can tell the
  // two apart.
  World other(4, 3, Depth::sixteen);
  // A copied layer record has an address of its own but points to the same pixels, which is how it
  // can still be traced to its world.
  PF_LayerDef copy = *world.get();
  EXPECT_EQ(World::find(world.get()), &world);
  EXPECT_EQ(World::find(&copy), &world);
  copy.rowbytes += 8;  // another layout over the same memory is not that world
  EXPECT_EQ(World::find(&copy), nullptr);
  // An empty record has no pixels to match, so the search must end in null.
  PF_LayerDef empty{};
  EXPECT_EQ(World::find(&empty), nullptr);
}

}  // namespace
}  // namespace orvanel::host
