#pragma once

// The effect's controls, by their fixed positions in the host's parameter array.

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

enum ParamIndex : int {
  kParamInput = 0,  // the layer the effect is applied to, provided by the host
  kParamHelp = 1,
  kParamReconnect = 2,
  kParamTimestamp = 3,
  kParamModel = 4,
  kParamTargetFace = 5,
  kParamFaceSelection = 6,
  kParamOutput = 7,
  kParamCount = 8
};

// Persistent ids, stored in the host's projects.
enum ParamId : A_long {
  kIdTargetFace = 1,
  kIdModel = 2,
  kIdOutput = 3,
  kIdFaceSelection = 4,
  kIdReconnect = 7005,
  kIdTimestamp = 7006,
  kIdHelp = 7007
};

// The slider's range: the 32-bit float nearest 2.55e12.
inline constexpr float kTimestampMax = 2549999992832.0f;

// Parameter definitions 1 to 7 as ParamsSetup hands them to the host.
PF_ParamDef param_definition(int index);

// Shows or hides one control (its UI flag and, in After Effects, its
// stream). Returns the first failing host code, or 0.
PF_Err set_param_visible(AEGP_PluginID aegp_plugin_id, PF_InData* in_data, PF_ParamDef* params[],
                         int index, bool visible);

}  // namespace orvanel::shell
