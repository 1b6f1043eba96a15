// The effect's command handlers.

#include "orvanel/diagnostics/log.h"
#include "orvanel/shell/dispatch.h"
#include "orvanel/shell/handlers.h"
#include "orvanel/shell/error_names.h"
#include "orvanel/shell/host.h"
#include "orvanel/shell/params.h"
#include "orvanel/shell/product.h"

namespace orvanel::shell {

using diagnostics::LogLevel;
using diagnostics::LogLine;

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  if (is_premiere(in_data)) return PF_Err_NONE;
  SuiteScope<PF_ANSICallbacksSuite1> ansi(in_data, out_data);
  ansi->sprintf(out_data->return_msg, "%s, v%s\r%s", kProductName, version_text().c_str(),
                kDescription);
  return PF_Err_NONE;
}

// The handlers below are filled in as their commands are built.
PF_Err GlobalSetup(PF_InData*, PF_OutData*) {
  return PF_Err_NONE;
}
PF_Err GlobalSetdown(PF_InData*) {
  return PF_Err_NONE;
}
PF_Err ParamsSetup(PF_InData*, PF_OutData*) {
  return PF_Err_NONE;
}
PF_Err SequenceSetup(PF_InData*, PF_OutData*) {
  return PF_Err_NONE;
}
PF_Err Render(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_LayerDef*) {
  return PF_Err_NONE;
}
PF_Err UserChangedParam(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_UserChangedParamExtra*) {
  return PF_Err_NONE;
}
PF_Err UpdateParamsUI(PF_InData*, PF_OutData*, PF_ParamDef*[]) {
  return PF_Err_NONE;
}
PF_Err SmartPreRender(PF_InData*, PF_OutData*, PF_PreRenderExtra*) {
  return PF_Err_NONE;
}
PF_Err SmartRender(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) {
  return PF_Err_NONE;
}

const CommandHandlers& plugin_handlers() {
  static const CommandHandlers handlers = {
      About,  GlobalSetup,      GlobalSetdown,  ParamsSetup,    SequenceSetup,
      Render, UserChangedParam, UpdateParamsUI, SmartPreRender, SmartRender,
  };
  return handlers;
}

}  // namespace orvanel::shell
