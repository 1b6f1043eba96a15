#pragma once

// Command routing behind the plug-in's entry point.

#include "orvanel/shell/core/host.h"

namespace orvanel::shell {

// One handler per routed command. The entry point uses plugin_handlers();
// tests may route to handlers of their own.
struct CommandHandlers {
  PF_Err (*about)(PF_InData*, PF_OutData*);
  PF_Err (*global_setup)(PF_InData*, PF_OutData*);
  PF_Err (*global_setdown)(PF_InData*);
  PF_Err (*params_setup)(PF_InData*, PF_OutData*);
  PF_Err (*sequence_setup)(PF_InData*, PF_OutData*);
  PF_Err (*sequence_setdown)(PF_InData*, PF_OutData*);
  PF_Err (*render)(PF_InData*, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* input,
                   PF_LayerDef* output);
  PF_Err (*user_changed_param)(PF_InData*, PF_OutData*, PF_ParamDef* params[],
                               PF_UserChangedParamExtra* extra);
  PF_Err (*update_params_ui)(PF_InData*, PF_OutData*, PF_ParamDef* params[]);
  PF_Err (*smart_pre_render)(PF_InData*, PF_OutData*, PF_PreRenderExtra* extra);
  PF_Err (*smart_render)(PF_InData*, PF_OutData*, PF_SmartRenderExtra* extra);
  PF_Err (*sequence_flatten)(PF_InData*, PF_OutData*);
  PF_Err (*get_flattened_sequence_data)(PF_InData*, PF_OutData*);
};

// The plug-in's own handlers.
const CommandHandlers& plugin_handlers();

// Routes one command to its handler. No exception leaves it: an int becomes
// that host code, anything else 512. The set-up, render and flatten commands
// pass their handler's code on; the others return 0 when their handler
// returns. The interface commands (a parameter changed, the panel updated)
// never give 512, which After Effects reports as a damaged internal
// structure: what they cannot do is in the log.
PF_Err dispatch_command(const CommandHandlers& handlers, PF_Cmd cmd, PF_InData* in_data,
                        PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra) noexcept;

}  // namespace orvanel::shell
