// The one symbol the plug-in module exports.

#include "orvanel/shell/dispatch.h"

#ifdef _WIN32
#define ORVANEL_ENTRY_POINT __declspec(dllexport)
#else
#define ORVANEL_ENTRY_POINT __attribute__((visibility("default")))
#endif

// C linkage keeps the exported name free of C++ mangling, so the host can look it up as
// EffectMain. Exceptions end in dispatch_command, which is noexcept and answers with a code.
extern "C" ORVANEL_ENTRY_POINT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                 PF_OutData* out_data, PF_ParamDef* params[],
                                                 PF_LayerDef* output, void* extra) {
  return orvanel::shell::dispatch_command(orvanel::shell::plugin_handlers(), cmd, in_data, out_data,
                                          params, output, extra);
}
