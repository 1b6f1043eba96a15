// The one symbol the plug-in module exports.

#include "orvanel/shell/dispatch.h"

extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                                    PF_OutData* out_data,
                                                                    PF_ParamDef* params[],
                                                                    PF_LayerDef* output,
                                                                    void* extra) {
  return orvanel::shell::dispatch_command(orvanel::shell::plugin_handlers(), cmd, in_data, out_data,
                                          params, output, extra);
}
