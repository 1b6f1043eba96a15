#include <algorithm>
#include <bit>
#include <cstring>

#include "orvanel/shell/params.h"
#include "plugin_fixture.h"
#include "vtr/rest.h"

namespace orvanel::shell {
namespace {

using orvanel::testing::PluginTest;
using orvanel::testing::PremierePluginTest;

TEST_F(PluginTest, ParamsSetupDeclaresSevenControls) {
  ASSERT_EQ(host_.params_setup(), PF_Err_NONE);
  EXPECT_EQ(host_.last_out().num_params, 8);
  const auto& defs = host_.param_definitions();
  ASSERT_EQ(defs.size(), 8u);

  struct Row {
    A_long id;
    PF_ParamType type;
    const char* name;
    PF_ParamFlags flags;
    const char* names;  // button label or popup choices
    A_long value;       // popup value and default
    A_short choices;
  };
  const Row rows[] = {
      {7007, PF_Param_BUTTON, "We're here if you need us :)", 64, "Help / Contact", 0, 0},
      // Shown and hidden at run time: no unfolding of the timeline when shown.
      {7005, PF_Param_BUTTON, "Start VANTIR and then: ", 64 | 512, "Reconnect", 0, 0},
      // Never animated.
      {7006, PF_Param_FLOAT_SLIDER, "Connection Timestamp", PF_ParamFlag_CANNOT_TIME_VARY, nullptr,
       0, 0},
      {2, PF_Param_POPUP, "Model", 512, "VarodOrod 1a|VarodOrod 1b|VarodOrod 1c", 1, 3},
      {1, PF_Param_LAYER, "Target Face", 64, nullptr, 0, 0},
      {4, PF_Param_POPUP, "Face Selection", 512, "All|First|Biggest", 2, 3},
      {3, PF_Param_POPUP, "Output", 512, "Result|Mask", 1, 2},
  };
  for (int i = 1; i <= 7; ++i) {
    const Row& row = rows[i - 1];
    const PF_ParamDef& def = defs[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(def.uu.id, row.id);
    EXPECT_EQ(def.param_type, row.type);
    EXPECT_STREQ(def.name, row.name);
    EXPECT_EQ(def.flags, row.flags);
    // The time stamp is hidden from the start, in both hosts.
    EXPECT_EQ(def.ui_flags, i == kParamTimestamp ? PF_PUI_INVISIBLE : PF_PUI_NONE);
    if (row.type == PF_Param_BUTTON) {
      EXPECT_STREQ(def.u.button_d.u.namesptr, row.names);
    }
    if (row.type == PF_Param_POPUP) {
      EXPECT_STREQ(def.u.pd.u.namesptr, row.names);
      EXPECT_EQ(def.u.pd.value, row.value);
      EXPECT_EQ(def.u.pd.dephault, row.value);
      EXPECT_EQ(def.u.pd.num_choices, row.choices);
    }
    if (row.type == PF_Param_LAYER) {
      EXPECT_EQ(def.u.ld.dephault, PF_LayerDefault_NONE);
    }
  }
  const PF_FloatSliderDef& slider = defs[3].u.fs_d;
  EXPECT_EQ(slider.value, 0);
  EXPECT_EQ(slider.dephault, 0);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(slider.valid_max), 0x54146df6u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(slider.slider_max), 0x54146df6u);
  EXPECT_EQ(slider.valid_min, 0);
  EXPECT_EQ(slider.slider_min, 0);
  EXPECT_EQ(slider.precision, 0);
  EXPECT_EQ(slider.display_flags, 2);
  EXPECT_EQ(slider.fs_flags, 0);
  EXPECT_FLOAT_EQ(slider.curve_tolerance, 0.05f);
}

TEST_F(PluginTest, FailingAddParamStopsTheList) {
  host_.fail("add_param", PF_Err_OUT_OF_MEMORY, 3);  // the Model popup fails
  // The host is told: an effect with controls missing is no usable one.
  EXPECT_EQ(host_.params_setup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host_.param_definitions().size(), 4u);
  EXPECT_EQ(host_.last_out().num_params, 0);
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"err: Error: PF_Err_OUT_OF_MEMORY (4)",
                                      "err: PF_Cmd_PARAMS_SETUP. Code: PF_Err_OUT_OF_MEMORY (4)"}));
}

class ParamsUi : public PluginTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host_.params_setup(), PF_Err_NONE);
    instance_ = &host_.new_instance();
    ASSERT_EQ(host_.sequence_setup(*instance_), PF_Err_NONE);
  }
  bool invisible(int index) const { return instance_->param(index).ui_flags & PF_PUI_INVISIBLE; }

  host::EffectInstance* instance_ = nullptr;
};

// After Effects hides controls through their streams' dynamic flag, set only
// when it changes (each setting rebuilds the effect's controls); its
// PF_UpdateParamUI takes no PF_PUI_INVISIBLE (the host records that as a
// fault, which the fixture's tear-down would show).
TEST_F(ParamsUi, ReconnectShownOnlyWhileAStartWasAttempted) {
  const auto flag_settings = [&] {
    const auto calls = host_.calls();
    return std::count(calls.begin(), calls.end(), std::string("AEGP_SetDynamicStreamFlag"));
  };
  EXPECT_EQ(host_.update_params_ui(*instance_), PF_Err_NONE);
  EXPECT_TRUE(instance_->stream_hidden(kParamTimestamp));
  EXPECT_TRUE(instance_->stream_hidden(kParamReconnect));
  EXPECT_FALSE(host_.was_called("PF_UpdateParamUI"));
  EXPECT_FALSE(invisible(kParamReconnect));
  EXPECT_FALSE(host_.last_out().out_flags & PF_OutFlag_REFRESH_UI);
  EXPECT_EQ(flag_settings(), 2);

  // Nothing changed: nothing is set.
  host_.update_params_ui(*instance_);
  EXPECT_EQ(flag_settings(), 2);

  record()->client.get()->link().record_start_attempt();
  host_.update_params_ui(*instance_);
  EXPECT_FALSE(instance_->stream_hidden(kParamReconnect));
  EXPECT_TRUE(instance_->stream_hidden(kParamTimestamp));
  EXPECT_EQ(flag_settings(), 3);

  // Reconnect clears the state; the next update hides the button again.
  host_.user_changed_param(*instance_, kParamReconnect);
  host_.update_params_ui(*instance_);
  EXPECT_TRUE(instance_->stream_hidden(kParamReconnect));
  EXPECT_EQ(flag_settings(), 4);
  EXPECT_EQ(host_.live_aegp_objects(), 0);
  EXPECT_EQ(host_.suites_held(), 0);
  EXPECT_EQ(host_.faults(), std::vector<std::string>{});
}

TEST_F(ParamsUi, StreamChainFailuresAreLoggedAndEverythingIsDisposed) {
  struct Case {
    const char* function;
    bool effect_disposed;
  };
  const Case cases[] = {
      {"AEGP_GetNewEffectForEffect", false}, {"AEGP_GetNewEffectStreamByIndex", true},
      {"AEGP_GetDynamicStreamFlags", true},  {"AEGP_SetDynamicStreamFlag", true},
      {"AEGP_DisposeEffect", true},          {"AEGP_DisposeStream", true},
  };
  long live_before = host_.live_aegp_objects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    host_.clear_records();
    host_.fail(c.function, A_Err_GENERIC);
    const auto before = log_.lines().size();
    EXPECT_EQ(host_.update_params_ui(*instance_), PF_Err_NONE);
    host_.clear_failures();
    const auto lines = log_.lines();
    // The failed call's line and the handler's own line for the code.
    ASSERT_EQ(lines.size() - before, 2u);
    EXPECT_EQ(lines[before], "err: Error: A_Err_GENERIC (1)");
    EXPECT_EQ(lines[before + 1], "err: Error: A_Err_GENERIC (1)");
    EXPECT_EQ(host_.was_called("AEGP_DisposeEffect"), c.effect_disposed);
    EXPECT_FALSE(host_.last_out().out_flags & PF_OutFlag_REFRESH_UI);
    // Everything obtained was handed back; only the disposals that were made
    // to fail leave their object with the host.
    const bool dispose_failed = std::string(c.function).rfind("AEGP_Dispose", 0) == 0;
    EXPECT_EQ(host_.live_aegp_objects(), live_before + (dispose_failed ? 1 : 0));
    live_before = host_.live_aegp_objects();
    // A failure on the first control ends the update before the second.
    const auto calls = host_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("AEGP_GetNewEffectForEffect")), 1);
  }
}

class PremiereParamsUi : public PremierePluginTest {};

// Premiere hides controls through PF_PUI_INVISIBLE and has no streams.
TEST_F(PremiereParamsUi, OnlyTheUiFlagChanges) {
  ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
  ASSERT_EQ(host_.params_setup(), PF_Err_NONE);
  auto& instance = host_.new_instance();
  host_.sequence_setup(instance);
  host_.clear_records();
  EXPECT_EQ(host_.update_params_ui(instance), PF_Err_NONE);
  EXPECT_TRUE(instance.param(kParamReconnect).ui_flags & PF_PUI_INVISIBLE);
  EXPECT_TRUE(instance.param(kParamTimestamp).ui_flags & PF_PUI_INVISIBLE);
  EXPECT_FALSE(instance.stream_hidden(kParamReconnect));
  EXPECT_EQ(host_.suites_requested(),
            (std::vector<std::string>{kPFParamUtilsSuite, kPFParamUtilsSuite}));

  // A failing update of the first control ends the update before the second.
  host_.clear_records();
  host_.fail("PF_UpdateParamUI", A_Err_GENERIC);
  const auto before = log_.lines().size();
  EXPECT_EQ(host_.update_params_ui(instance), PF_Err_NONE);
  const auto calls = host_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("PF_UpdateParamUI")), 1);
  EXPECT_EQ(log_.lines().size() - before, 2u);
  EXPECT_EQ(host_.faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvanel::shell
