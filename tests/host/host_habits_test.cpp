// The substitute host behaves as the memory of a real host: records filled as
// a host fills them, tables complete with traps in every slot an effect has
// no business calling, parameters checked as a host checks them, and layer
// pixels only where a host gives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orvanel/host/substitute_host.h"
#include "orvanel/shell/core/host.h"
#include "scripted_effect.h"

namespace orvanel::host {
namespace {

using scripted::body;
using scripted::effect;

// A test assigns `body`, which then plays the effect for whatever commands the host sends. A
// render sends more than PF_Cmd_RENDER, so a body that is meant for one command has to look at cmd
// first.
class HostHabits : public scripted::EffectTest {};

// Reads the pointer in slot `offset` of a table.
void* slot_at(const void* table, std::size_t offset) {
  // Copying the bytes reads a slot of any table type without going through a pointer of an
  // unrelated type.
  void* slot = nullptr;
  std::memcpy(&slot, static_cast<const unsigned char*>(table) + offset, sizeof slot);
  return slot;
}

// Calls the slot at `offset` of a table as a function of no arguments.
void call_slot(const void* table, std::size_t offset) {
  auto* function = reinterpret_cast<int (*)()>(slot_at(table, offset));
  function();
}

// Every pointer-sized word of a table is set (the 4-byte tails of two tables
// aside, which hold integers).
template <typename Table>
void expect_complete(const Table* table, const char* name,
                     std::initializer_list<std::size_t> integers_at = {}) {
  // A failed ASSERT leaves this helper but not the test that called it; it is needed here because
  // the loop reads through the pointer.
  ASSERT_NE(table, nullptr) << name;
  // The bound skips a tail shorter than a pointer: with 8-byte pointers, a table of 20 bytes is
  // read at offsets 0 and 8 only.
  for (std::size_t offset = 0; offset + sizeof(void*) <= sizeof(Table); offset += sizeof(void*)) {
    if (std::find(integers_at.begin(), integers_at.end(), offset) != integers_at.end()) continue;
    EXPECT_NE(slot_at(table, offset), nullptr) << name << " slot at " << offset;
  }
}

template <typename Suite>
void expect_suite_complete(const PF_InData* in) {
  // The acquire is paired with the release below even when a slot check fails, as EXPECT does not
  // return. The caller relies on this when it expects suites_held() to be 0.
  const void* suite = shell::acquire_suite(in->pica_basicP, shell::SuiteInfo<Suite>::name,
                                           shell::SuiteInfo<Suite>::version);
  expect_complete(static_cast<const Suite*>(suite), shell::SuiteInfo<Suite>::name);
  shell::release_suite(in->pica_basicP, shell::SuiteInfo<Suite>::name,
                       shell::SuiteInfo<Suite>::version);
}

TEST_F(HostHabits, RecordsAreFilledAsAHostFillsThem) {
  SubstituteHost host(effect);
  host.params_setup();
  EffectInstance& instance = host.new_instance();
  World input(8, 6, Depth::sixteen), output(8, 6, Depth::sixteen);
  // The expectations sit inside the callback, so a render that never reached it would pass
  // unnoticed without this flag.
  bool ran = false;
  body = [&](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* world,
             void*) {
    if (cmd != PF_Cmd_RENDER) return PF_Err_NONE;  // the frame's set-up and set-down
    ran = true;
    EXPECT_EQ(in->quality, PF_Quality_HI);
    EXPECT_EQ(in->field, PF_Field_FRAME);
    EXPECT_NE(in->shutter_angle, 0);
    EXPECT_EQ(in->width, 8);
    EXPECT_EQ(in->extent_hint.bottom, 6);
    for (void* pointer : in->reserved_3) EXPECT_NE(pointer, nullptr);
    for (void* pointer : out->reserved_3) EXPECT_NE(pointer, nullptr);
    // params[0] is the input layer and `world` the output, so both ends of the render are checked
    // for the fields a host fills.
    for (const PF_LayerDef* layer : {world, &params[0]->u.ld}) {
      EXPECT_NE(layer->reserved_1[0], nullptr);
      EXPECT_NE(layer->reserved_3, nullptr);
      EXPECT_NE(layer->reserved_4, nullptr);
      // Both worlds were made with 16-bit channels, which is what the DEEP flag tells the effect.
      EXPECT_EQ(layer->world_flags & PF_WorldFlag_DEEP, PF_WorldFlag_DEEP);
    }
    expect_complete(&in->inter, "PF_InteractCallbacks");
    expect_complete(
        in->utils, "PF_UtilCallbacks",
        {offsetof(PF_UtilCallbacks, ansi.reserved_3), offsetof(PF_UtilCallbacks, reserved_5)});
    expect_complete(in->pica_basicP, "SPBasicSuite");
    return PF_Err_NONE;
  };
  EXPECT_EQ(host.render(instance, input, output), PF_Err_NONE);
  EXPECT_TRUE(ran);
}

TEST_F(HostHabits, EverySuiteIsOfferedCompleteInEitherHost) {
  for (A_long appl_id : {PF_APPL_ID_AFTER_EFFECTS, PF_APPL_ID_PREMIERE}) {
    SubstituteHost host(effect, {.appl_id = appl_id});
    body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
      expect_suite_complete<PF_HandleSuite2>(in);
      expect_suite_complete<PF_WorldSuite2>(in);
      expect_suite_complete<PF_ANSICallbacksSuite1>(in);
      expect_suite_complete<PF_EffectSequenceDataSuite1>(in);
      expect_suite_complete<PF_ParamUtilsSuite3>(in);
      // The hosts differ in what they offer beyond the common suites: the pixel format suite is
      // checked for Premiere and the AEGP suites for After Effects.
      if (appl_id == PF_APPL_ID_PREMIERE) {
        expect_suite_complete<PF_PixelFormatSuite1>(in);
      } else {
        expect_suite_complete<AEGP_UtilitySuite11>(in);
        expect_suite_complete<AEGP_PFInterfaceSuite1>(in);
        expect_suite_complete<AEGP_StreamSuite10>(in);
        expect_suite_complete<AEGP_DynamicStreamSuite5>(in);
        expect_suite_complete<AEGP_EffectSuite4>(in);
      }
      return PF_Err_NONE;
    };
    // One command is enough to run the body, and PF_Cmd_ABOUT can be sent without setting up
    // parameters or an instance first.
    host.send(PF_Cmd_ABOUT);
    EXPECT_EQ(host.suites_held(), 0);
  }
}

using HostHabitsDeathTest = HostHabits;

// GoogleTest runs suites whose names end in DeathTest before the others, which is the reason for
// the alias.
TEST_F(HostHabitsDeathTest, ASlotTheEffectMayNotCallStopsTheProcessAndIsNamed) {
  // In this style the child process runs the test again from its start up to the statement under
  // test, instead of continuing from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // A function rather than a pointer, because the table can be had only from the PF_InData of a
    // running command.
    std::function<const void*(PF_InData*)> table;
    // Offsets are in bytes and assume 8-byte pointers: 40 is the sixth slot of
    // PF_InteractCallbacks and 16 the third of SPBasicSuite.
    std::size_t offset;
    const char* named;
  };
  const Case cases[] = {
      {[](PF_InData* in) { return shell::acquire_suite(in->pica_basicP, kPFWorldSuite, 2); }, 0,
       "PF World Suite.PF_NewWorld"},
      {[](PF_InData* in) { return &in->inter; }, 40, "PF_InteractCallbacks.register_ui"},
      {[](PF_InData* in) { return in->utils; }, 88, "PF_UtilCallbacks.iterate"},
      {[](PF_InData* in) { return in->utils; }, 336, "PF_UtilCallbacks.ansi.strcpy"},
      {[](PF_InData* in) { return in->pica_basicP; }, 16, "SPBasicSuite.IsEqual"},
      {[](PF_InData* in) { return shell::acquire_suite(in->pica_basicP, kAEGPStreamSuite, 10); },
       48, "AEGP Stream Suite.AEGP_GetNewMaskStream"},
  };
  for (const Case& c : cases) {
    // The host and the body are made inside the statement, so they exist in the child alone. The
    // text is matched as a regular expression against the child's error output, where the dots in
    // the names match themselves too.
    EXPECT_DEATH(
        {
          SubstituteHost host(effect);
          body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
            // The trap has to end the process inside this call; if it returned, the statement
            // would finish and EXPECT_DEATH would fail.
            call_slot(c.table(in), c.offset);
            return PF_Err_NONE;
          };
          host.send(PF_Cmd_ABOUT);
        },
        std::string("no business calling: ") + c.named);
  }
}

// A parameter of each kind that a host takes.
PF_ParamDef popup(const char* name, const char* choices, A_short count) {
  // The count is passed apart from the choices so that a case can make the two disagree. The
  // choices are stored as a pointer, so the string must outlive the definition; the callers pass
  // literals.
  PF_ParamDef def{};
  def.param_type = PF_Param_POPUP;
  // Copies at most 31 of the 32 bytes; the definition starts zeroed, so the last byte still ends
  // the string.
  std::memcpy(def.name, name, std::min(std::strlen(name), sizeof def.name - 1));
  def.u.pd = {1, count, 1, {choices}};
  return def;
}
// The flags are left to the caller because a button without PF_ParamFlag_SUPERVISE is one of the
// refused cases.
PF_ParamDef button(A_long flags) {
  PF_ParamDef def{};
  def.param_type = PF_Param_BUTTON;
  std::strcpy(def.name, "Press");
  def.flags = flags;
  def.u.button_d.u.namesptr = "Go";
  return def;
}
// Everything but the type stays zero, including the name, so callers that need more fill it in
// themselves.
PF_ParamDef of_type(PF_ParamType type) {
  PF_ParamDef def{};
  def.param_type = type;
  return def;
}

TEST_F(HostHabits, AddParamRefusesWhatAHostWouldNotTake) {
  PF_ParamDef long_name = popup("", "A|B", 2);
  std::memset(long_name.name, 'n', sizeof long_name.name);  // 32 characters, no end
  struct Case {
    const char* what;
    std::vector<PF_ParamDef> params;
    A_long num_params;  // as the effect announces it
    PF_Err code;
    const char* fault;  // empty: taken
  };
  // num_params counts the input layer as parameter 0, so a list of two goes with 3 and a list of
  // one with 2. The "count" case announces 3 with one parameter added. That mismatch and an open
  // group can be judged only after the effect has returned, not while it is adding.
  const std::vector<Case> cases = {
      {"a sound set", {popup("Model", "A|B|C", 3), button(PF_ParamFlag_SUPERVISE)}, 3, 0, ""},
      {"31 characters", {popup("1234567890123456789012345678901", "A", 1)}, 2, 0, ""},
      {"unknown type", {of_type(42)}, 2, PF_Err_UNRECOGNIZED_PARAM_TYPE, "unknown parameter type"},
      {"32 characters", {long_name}, 2, PF_Err_BAD_CALLBACK_PARAM, "longer than 31"},
      {"popup count",
       {popup("Model", "A|B|C", 2)},
       2,
       PF_Err_BAD_CALLBACK_PARAM,
       "announces 2 choices and names 3"},
      {"unsupervised button", {button(0)}, 2, PF_Err_BAD_CALLBACK_PARAM, "not supervised"},
      {"group end first",
       {of_type(PF_Param_GROUP_END)},
       2,
       PF_Err_BAD_CALLBACK_PARAM,
       "never started"},
      {"group left open",
       {of_type(PF_Param_GROUP_START)},
       2,
       PF_Err_BAD_CALLBACK_PARAM,
       "never ended"},
      {"count",
       {popup("Model", "A", 1)},
       3,
       PF_Err_BAD_CALLBACK_PARAM,
       "num_params is 3 and 2 parameters were added"},
  };
  for (const Case& c : cases) {
    SubstituteHost host(effect);
    body = [&](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
      // Takes a copy because add_param wants a pointer to a definition that is not const, and the
      // table is const.
      for (PF_ParamDef def : c.params) {
        const PF_Err err = in->inter.add_param(in->effect_ref, -1, &def);
        // Passing the first refusal straight back makes it the command's result and stops further
        // additions, so one fault is expected per bad case.
        if (err != PF_Err_NONE) return err;
      }
      out->num_params = c.num_params;
      return PF_Err_NONE;
    };
    EXPECT_EQ(host.params_setup(), c.code) << c.what;
    const std::vector<std::string> faults = host.faults();
    // faults.front() is evaluated only if the expectation fails, and then the list has at least
    // one entry.
    if (*c.fault == '\0') {
      EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
    } else {
      ASSERT_EQ(faults.size(), 1u) << c.what;
      EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
    }
  }
}

// An effect with one layer parameter besides the input, for the tests below.
void add_one_layer(SubstituteHost& host) {
  // This body stays assigned after the helper returns, so a test has to set its own before it
  // sends the next command. The count of 2 is the input plus the one layer.
  body = [](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
    PF_ParamDef layer = of_type(PF_Param_LAYER);
    std::strcpy(layer.name, "Other");
    out->num_params = 2;
    return in->inter.add_param(in->effect_ref, -1, &layer);
  };
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
}

TEST_F(HostHabits, OnlyTheInputLayerComesWithPixelsOtherLayersAreCheckedOut) {
  SubstituteHost host(effect);
  add_one_layer(host);
  EffectInstance& instance = host.new_instance();
  World input(4, 4, Depth::eight), output(4, 4, Depth::eight), other(3, 2, Depth::eight);
  // Gives the instance a real layer for parameter 1, so the empty params[1] seen below comes from
  // how the host passes layers and not from a missing one.
  instance.set_layer(1, &other);
  PF_ParamDef checked_out{};
  // The body does not look at cmd, so the expectations hold for every command that the render
  // sends, and each checkout is matched by a checkin before it returns.
  body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, void*) {
    EXPECT_EQ(params[0]->u.ld.data, input.get()->data);
    EXPECT_EQ(params[1]->u.ld.data, nullptr);
    EXPECT_EQ(params[1]->u.ld.width, 0);
    EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 1, in->current_time, in->time_step,
                                       in->time_scale, &checked_out),
              PF_Err_NONE);
    EXPECT_EQ(checked_out.u.ld.data, other.get()->data);
    EXPECT_EQ(checked_out.u.ld.width, 3);
    return in->inter.checkin_param(in->effect_ref, &checked_out);
  };
  EXPECT_EQ(host.render(instance, input, output), PF_Err_NONE);
  // Counts checkouts without a checkin; the body hands its copy back, so none may remain.
  EXPECT_EQ(host.params_still_checked_out(), 0);
}

// Looks for a part of the message, so a case can name the telling words and leave out the rest.
bool has_fault(const SubstituteHost& host, const std::string& text) {
  const auto faults = host.faults();
  return std::any_of(faults.begin(), faults.end(),
                     [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

// What a real host punishes, the substitute host records as a fault: each
// case is an effect doing it once.
TEST_F(HostHabits, WhatAHostPunishesIsRecorded) {
  struct Case {
    const char* what;
    A_long appl_id;
    std::function<void(SubstituteHost&, EffectInstance&)> act;
    const char* fault;
  };
  // Declared outside the table because its lambdas hold them by reference and run later, in the
  // loop below.
  World input(4, 4, Depth::eight), output(4, 4, Depth::eight), other(3, 2, Depth::eight);
  const Case cases[] = {
      {"a SmartFX render takes a layer through checkout_param", PF_APPL_ID_AFTER_EFFECTS,
       [&](SubstituteHost& host, EffectInstance& instance) {
         body = [](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
           if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
           PF_ParamDef layer{};
           // The checkout itself succeeds and only the pixels are missing, so an effect would not
           // learn of the mistake from the error code.
           EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 1, in->current_time, in->time_step,
                                              in->time_scale, &layer),
                     PF_Err_NONE);
           EXPECT_EQ(layer.u.ld.data, nullptr);  // no pixels that way
           return in->inter.checkin_param(in->effect_ref, &layer);
         };
         host.smart_render(instance, input, output);
       },
       "checkout_param: layer parameter 1 in a SmartFX render"},
      {"a render reports success after its abort answered cancel", PF_APPL_ID_AFTER_EFFECTS,
       [&](SubstituteHost& host, EffectInstance& instance) {
         // The abort callback answers cancel every time; the body drops that answer and returns
         // PF_Err_NONE, and it is this combination that is recorded.
         host.set_abort([] { return PF_Interrupt_CANCEL; });
         body = [](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
           if (cmd == PF_Cmd_RENDER) in->inter.abort(in->effect_ref);
           return PF_Err_NONE;
         };
         host.render(instance, input, output);
       },
       "PF_Cmd_RENDER: abort answered cancel and the render returned 0"},
      {"a pre-render leaves an inverted result rectangle", PF_APPL_ID_AFTER_EFFECTS,
       [&](SubstituteHost& host, EffectInstance& instance) {
         body = [](PF_Cmd cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void* extra) {
           if (cmd == PF_Cmd_SMART_PRE_RENDER) {
             // The order is left, top, right, bottom, so right 2 lies before left 5 and bottom 2
             // above top 5.
             static_cast<PF_PreRenderExtra*>(extra)->output->result_rect = {5, 5, 2, 2};
           }
           return PF_Err_NONE;
         };
         host.smart_render(instance, input, output);
       },
       "PF_Cmd_SMART_PRE_RENDER: an inverted result rectangle"},
      {"an interface command returns 512", PF_APPL_ID_AFTER_EFFECTS,
       [&](SubstituteHost& host, EffectInstance& instance) {
         body = [](PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
           // This error code has the value 512, the number that the expected fault shows.
           return PF_Err_INTERNAL_STRUCT_DAMAGED;
         };
         host.user_changed_param(instance, 1);
       },
       "returned 512"},
      {"After Effects is asked to hide a control through PF_UpdateParamUI",
       PF_APPL_ID_AFTER_EFFECTS,
       [&](SubstituteHost& host, EffectInstance& instance) {
         body = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, void*) {
           // The change is made on a copy and handed to the suite, as params[1] belongs to the
           // host.
           PF_ParamDef copy = *params[1];
           copy.ui_flags |= PF_PUI_INVISIBLE;
           const auto* utils = static_cast<const PF_ParamUtilsSuite3*>(
               shell::acquire_suite(in->pica_basicP, kPFParamUtilsSuite, 3));
           const PF_Err err = utils->PF_UpdateParamUI(in->effect_ref, 1, &copy);
           // Released before the error is returned, so the suite is given back on either result.
           shell::release_suite(in->pica_basicP, kPFParamUtilsSuite, 3);
           return err;
         };
         host.update_params_ui(instance);
         // The change is refused as well as recorded: the instance's own parameter keeps its old
         // flags.
         EXPECT_FALSE(instance.param(1).ui_flags & PF_PUI_INVISIBLE);
       },
       "PF_UpdateParamUI: parameter 1 changes UI flags After Effects ignores here"},
      {"a sequence flattened into a copy hands back the instance's own handle",
       PF_APPL_ID_AFTER_EFFECTS,
       [&](SubstituteHost& host, EffectInstance& instance) {
         // Three commands play together: global setup announces support for flattened copies,
         // sequence setup stores an 8-byte handle, and the flatten command returns that same
         // handle where a new one is due.
         body = [](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
           if (cmd == PF_Cmd_GLOBAL_SETUP) {
             out->out_flags2 = PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA;
           }
           if (cmd == PF_Cmd_SEQUENCE_SETUP) {
             out->sequence_data = in->utils->host_new_handle(8);
           }
           if (cmd == PF_Cmd_GET_FLATTENED_SEQUENCE_DATA) out->sequence_data = in->sequence_data;
           return PF_Err_NONE;
         };
         host.global_setup();
         host.sequence_setup(instance);
         host.flattened_sequence_data(instance);
         // The instance must still hold its handle afterwards, although the effect gave it out as
         // the copy.
         EXPECT_NE(instance.sequence_data(), nullptr);
       },
       "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA: the instance's own handle returned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so that a fault found below cannot stem from an earlier one.
    SubstituteHost host(effect, {.appl_id = c.appl_id});
    // Adds parameter 1 before the instance is made; the cases refer to it by that index. It also
    // assigns `body`, which the case's own action then replaces.
    add_one_layer(host);
    EffectInstance& instance = host.new_instance();
    instance.set_layer(1, &other);
    c.act(host, instance);
    EXPECT_TRUE(has_fault(host, c.fault)) << ::testing::PrintToString(host.faults());
    // Drops the case's effect while its host still exists; the next round assigns a body again in
    // add_one_layer.
    body = nullptr;
  }
}

// A host hands out memory as its allocator leaves it; Premiere's render
// clones carry no render-only flag; the applied layer's pixel aspect is in
// PF_InData, the worlds' is square.
TEST_F(HostHabits, FreshHandlesClonesAndPixelAspectAreAsTheHostsHaveThem) {
  SubstituteHost host(effect, {.appl_id = PF_APPL_ID_PREMIERE, .pixel_aspect_ratio = {10, 11}});
  PF_Handle handle = nullptr;
  // Starts at a value other than PF_InFlag_NONE, so the check below fails if the resetup command
  // never arrives.
  PF_InFlags clone_flags = -1;
  PF_RationalScale aspect{};
  body = [&](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
    if (cmd == PF_Cmd_SEQUENCE_SETUP) {
      // The effect leaves these 16 bytes unwritten so that the test can see what the host put
      // there.
      handle = in->utils->host_new_handle(16);
      out->sequence_data = handle;
    }
    if (cmd == PF_Cmd_SEQUENCE_RESETUP) clone_flags = in->in_flags;
    if (cmd == PF_Cmd_RENDER) aspect = in->pixel_aspect_ratio;
    return PF_Err_NONE;
  };
  EffectInstance& instance = host.new_instance();
  // Both ASSERTs guard the dereference below, which needs the handle that the sequence setup
  // stored.
  ASSERT_EQ(host.sequence_setup(instance), PF_Err_NONE);
  ASSERT_NE(handle, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(*handle);
  // A handle points to a pointer to the block, hence the one dereference above. The fill is 0xCD
  // and not zero, so an effect that reads a new handle before writing to it gets no zeros to rely
  // on.
  EXPECT_TRUE(std::all_of(bytes, bytes + 16, [](unsigned char b) { return b == 0xCD; }));
  // Makes the copy that Premiere would render with, which sends PF_Cmd_SEQUENCE_RESETUP and so
  // sets clone_flags.
  host.render_copy(instance);
  EXPECT_EQ(clone_flags, PF_InFlag_NONE);
  World input(4, 4, Depth::eight), output(4, 4, Depth::eight);
  host.render(instance, input, output);
  EXPECT_EQ(aspect.num, 10);
  EXPECT_EQ(aspect.den, 11);
  // Equal numerator and denominator mean square pixels, so the 10/11 set on the host shows up in
  // PF_InData but not in the world.
  EXPECT_EQ(input.get()->pix_aspect_ratio.num, input.get()->pix_aspect_ratio.den);
}

}  // namespace
}  // namespace orvanel::host
