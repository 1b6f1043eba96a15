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

namespace orvanel::host {
namespace {

std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*)> body;

PF_Err effect(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
              PF_LayerDef* output, void* extra) {
  return body ? body(cmd, in, out, params, output, extra) : PF_Err_NONE;
}

class HostHabits : public ::testing::Test {
 protected:
  void TearDown() override { body = nullptr; }
};

// Reads the pointer in slot `offset` of a table.
void* slot_at(const void* table, std::size_t offset) {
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
  ASSERT_NE(table, nullptr) << name;
  for (std::size_t offset = 0; offset + sizeof(void*) <= sizeof(Table); offset += sizeof(void*)) {
    if (std::find(integers_at.begin(), integers_at.end(), offset) != integers_at.end()) continue;
    EXPECT_NE(slot_at(table, offset), nullptr) << name << " slot at " << offset;
  }
}

template <typename Suite>
void expect_suite_complete(const PF_InData* in) {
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
    for (const PF_LayerDef* layer : {world, &params[0]->u.ld}) {
      EXPECT_NE(layer->reserved_1[0], nullptr);
      EXPECT_NE(layer->reserved_3, nullptr);
      EXPECT_NE(layer->reserved_4, nullptr);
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
    host.send(PF_Cmd_ABOUT);
    EXPECT_EQ(host.suites_held(), 0);
  }
}

using HostHabitsDeathTest = HostHabits;

TEST_F(HostHabitsDeathTest, ASlotTheEffectMayNotCallStopsTheProcessAndIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::function<const void*(PF_InData*)> table;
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
    EXPECT_DEATH(
        {
          SubstituteHost host(effect);
          body = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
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
  PF_ParamDef def{};
  def.param_type = PF_Param_POPUP;
  std::memcpy(def.name, name, std::min(std::strlen(name), sizeof def.name - 1));
  def.u.pd = {1, count, 1, {choices}};
  return def;
}
PF_ParamDef button(A_long flags) {
  PF_ParamDef def{};
  def.param_type = PF_Param_BUTTON;
  std::strcpy(def.name, "Press");
  def.flags = flags;
  def.u.button_d.u.namesptr = "Go";
  return def;
}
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
      for (PF_ParamDef def : c.params) {
        const PF_Err err = in->inter.add_param(in->effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
      }
      out->num_params = c.num_params;
      return PF_Err_NONE;
    };
    EXPECT_EQ(host.params_setup(), c.code) << c.what;
    const std::vector<std::string> faults = host.faults();
    if (*c.fault == '\0') {
      EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
    } else {
      ASSERT_EQ(faults.size(), 1u) << c.what;
      EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
    }
  }
}

TEST_F(HostHabits, OnlyTheInputLayerComesWithPixelsOtherLayersAreCheckedOut) {
  SubstituteHost host(effect);
  body = [](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
    PF_ParamDef layer = of_type(PF_Param_LAYER);
    std::strcpy(layer.name, "Other");
    out->num_params = 2;
    return in->inter.add_param(in->effect_ref, -1, &layer);
  };
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  EffectInstance& instance = host.new_instance();
  World input(4, 4, Depth::eight), output(4, 4, Depth::eight), other(3, 2, Depth::eight);
  instance.set_layer(1, &other);
  PF_ParamDef checked_out{};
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
  EXPECT_EQ(host.params_still_checked_out(), 0);
}

}  // namespace
}  // namespace orvanel::host
