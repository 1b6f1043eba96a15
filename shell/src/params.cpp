/*
 * Describes the effect's parameters to the host and shows or hides them later. param_definition
 * maps an index to a filled PF_ParamDef through small builders for buttons and popups.
 * set_param_visible picks the way that suits the host: Premiere gets a changed copy of the
 * definition, After Effects a flag on the parameter's stream. Host failures come back as error
 * codes.
 */
#include "orvanel/shell/params.h"

#include <cstring>

#include "orvanel/diagnostics/log.h"
#include "orvanel/shell/core/error_names.h"
#include "orvanel/shell/core/host.h"

namespace orvanel::shell {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;

void set_name(PF_ParamDef& def, const char* name) {
  // strncpy writes no terminator when the name fills the space, so the last byte is set by hand; a
  // longer name is cut.
  std::strncpy(def.name, name, sizeof def.name - 1);
  def.name[sizeof def.name - 1] = '\0';
}

PF_ParamDef button(A_long id, const char* name, const char* label) {
  PF_ParamDef def{};
  def.param_type = PF_Param_BUTTON;
  set_name(def, name);
  // A supervised parameter reports its changes to the effect; without this flag a click on the
  // button would not reach it.
  def.flags = PF_ParamFlag_SUPERVISE;
  def.uu.id = id;
  // Only the pointer is stored, so the label must outlive the definition; the callers pass string
  // literals.
  def.u.button_d.u.namesptr = label;
  return def;
}

// The choices are one string split by '|', and count must equal the number of pieces. The default
// counts from 1: "All|First|Biggest" with 3 and 2 starts on "First".
PF_ParamDef popup(A_long id, const char* name, const char* choices, A_short count,
                  A_short dephault) {
  PF_ParamDef def{};
  def.param_type = PF_Param_POPUP;
  set_name(def, name);
  def.flags = PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN;
  def.uu.id = id;
  def.u.pd.num_choices = count;
  def.u.pd.dephault = dephault;
  def.u.pd.value = dephault;
  def.u.pd.u.namesptr = choices;
  return def;
}

}  // namespace

// The index is the parameter's place in the list, while uu.id is its lasting identity, by which
// After Effects matches the parameters of saved projects. An id must therefore stay with its
// parameter when the order changes.
PF_ParamDef param_definition(int index) {
  switch (index) {
    case kParamHelp:
      return button(kIdHelp, "We're here if you need us :)", "Help / Contact");
    case kParamReconnect: {
      // Shown and hidden as the engine comes and goes: showing it must not
      // unfold the effect's controls in the timeline each time.
      PF_ParamDef def = button(kIdReconnect, "Start VANTIR and then: ", "Reconnect");
      // Added with |= so that the supervise flag set by button() is kept.
      def.flags |= PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN;
      return def;
    }
    case kParamTimestamp: {
      // Never shown and never keyframed: it exists so that a press of
      // Reconnect changes a value, which makes the host render again.
      PF_ParamDef def{};
      def.param_type = PF_Param_FLOAT_SLIDER;
      def.ui_flags = PF_PUI_INVISIBLE;
      def.flags = PF_ParamFlag_CANNOT_TIME_VARY;
      set_name(def, "Connection Timestamp");
      def.uu.id = kIdTimestamp;
      def.u.fs_d.value = 0;
      def.u.fs_d.valid_min = 0;
      def.u.fs_d.valid_max = kTimestampMax;
      def.u.fs_d.slider_min = 0;
      def.u.fs_d.slider_max = kTimestampMax;
      def.u.fs_d.dephault = 0;
      def.u.fs_d.precision = 0;
      def.u.fs_d.display_flags = PF_ValueDisplayFlag_PIXEL;
      def.u.fs_d.fs_flags = 0;
      def.u.fs_d.curve_tolerance = 0.05f;
      return def;
    }
    case kParamModel:
      return popup(kIdModel, "Model", "VarodOrod 1a|VarodOrod 1b|VarodOrod 1c", 3, 1);
    case kParamTargetFace: {
      PF_ParamDef def{};
      def.param_type = PF_Param_LAYER;
      set_name(def, "Target Face");
      def.flags = PF_ParamFlag_SUPERVISE;
      def.uu.id = kIdTargetFace;
      // No layer is chosen at first; Render then finds no pixel data and leaves the target image
      // unset.
      def.u.ld.dephault = PF_LayerDefault_NONE;
      return def;
    }
    case kParamFaceSelection:
      return popup(kIdFaceSelection, "Face Selection", "All|First|Biggest", 3, 2);
    case kParamOutput:
      return popup(kIdOutput, "Output", "Result|Mask", 2, 1);
    // An index without a case gets a zeroed definition, not an error.
    default:
      return PF_ParamDef{};
  }
}

namespace {

// Premiere hides a parameter through its UI flags.
PF_Err set_visible_in_premiere(PF_InData* in_data, PF_ParamDef* params[], int index, bool visible) {
  // The change is made on a copy, so the host's own array stays as it was. params[index] must
  // point at a definition.
  PF_ParamDef copy = *params[index];
  if (visible) {
    copy.ui_flags &= ~PF_PUI_INVISIBLE;
  } else {
    copy.ui_flags |= PF_PUI_INVISIBLE;
  }
  SuiteHandler suites(in_data->pica_basicP);
  return log_host_failure(
      suites.get<PF_ParamUtilsSuite3>()->PF_UpdateParamUI(in_data->effect_ref, index, &copy));
}

// After Effects hides a parameter through its stream's dynamic flag (its
// PF_UpdateParamUI changes only the separator and disabled flags). The flag
// is set only when it changes: each setting rebuilds the effect's controls.
PF_Err set_visible_in_after_effects(AEGP_PluginID aegp_plugin_id, PF_InData* in_data, int index,
                                    bool visible) {
  SuiteHandler suites(in_data->pica_basicP);
  AEGP_EffectRefH effect = nullptr;
  AEGP_StreamRefH stream = nullptr;
  // The effect and stream references obtained here belong to this function, which disposes of them
  // below. Each later step runs only if the one before succeeded and gave a reference.
  PF_Err err = log_host_failure(suites.get<AEGP_PFInterfaceSuite1>()->AEGP_GetNewEffectForEffect(
      aegp_plugin_id, in_data->effect_ref, &effect));
  if (err == PF_Err_NONE && effect != nullptr) {
    err = log_host_failure(suites.get<AEGP_StreamSuite10>()->AEGP_GetNewEffectStreamByIndex(
        aegp_plugin_id, effect, index, &stream));
  }
  if (err == PF_Err_NONE && stream != nullptr) {
    const auto* dynamic = suites.get<AEGP_DynamicStreamSuite5>();
    AEGP_DynStreamFlags flags = 0;
    err = log_host_failure(dynamic->AEGP_GetDynamicStreamFlags(stream, &flags));
    const bool hidden = (flags & AEGP_DynStreamFlag_HIDDEN) != 0;
    // Equal values mean that the state is wrong: hidden = true with visible = true needs a change,
    // and the flag is then set to !visible = false. With hidden = false and visible = true nothing
    // is called.
    if (err == PF_Err_NONE && hidden == visible) {
      err = log_host_failure(
          dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, !visible));
    }
  }
  // Disposal also runs after a failure above, and its own error is returned only when there was
  // none before, so the first cause is kept.
  if (effect != nullptr) {
    const PF_Err disposed =
        log_host_failure(suites.get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(effect));
    if (err == PF_Err_NONE) err = disposed;
  }
  if (stream != nullptr) {
    const PF_Err disposed =
        log_host_failure(suites.get<AEGP_StreamSuite10>()->AEGP_DisposeStream(stream));
    if (err == PF_Err_NONE) err = disposed;
  }
  return err;
}

}  // namespace

PF_Err set_param_visible(AEGP_PluginID aegp_plugin_id, PF_InData* in_data, PF_ParamDef* params[],
                         int index, bool visible) {
  // aegp_plugin_id matters only to the After Effects branch and params only to the Premiere one.
  return is_after_effects(in_data)
             ? set_visible_in_after_effects(aegp_plugin_id, in_data, index, visible)
             : set_visible_in_premiere(in_data, params, index, visible);
}

}  // namespace orvanel::shell
