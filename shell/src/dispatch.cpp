#include "orvanel/shell/dispatch.h"

#include <exception>
#include <string>

#include "orvanel/diagnostics/log.h"
#include "orvanel/shell/core/error_names.h"

namespace orvanel::shell {
namespace {

using diagnostics::LogLevel;
using diagnostics::LogLine;

// Calls the handler of a routed command; false when the command has none.
PF_Err route(const CommandHandlers& h, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
             PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      h.about(in_data, out_data);
      return PF_Err_NONE;
    // A set-up that failed must not look like a usable effect: the host
    // then does not offer it, instead of calling it with no global record
    // or with parameters missing.
    case PF_Cmd_GLOBAL_SETUP:
      return h.global_setup(in_data, out_data);
    case PF_Cmd_GLOBAL_SETDOWN:
      h.global_setdown(in_data);
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return h.params_setup(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_SEQUENCE_RESETUP:
      h.sequence_setup(in_data, out_data);
      return PF_Err_NONE;
    case PF_Cmd_SEQUENCE_SETDOWN:
      h.sequence_setdown(in_data, out_data);
      return PF_Err_NONE;
    // What the host saves must be what the effect gave it.
    case PF_Cmd_SEQUENCE_FLATTEN:
      return h.sequence_flatten(in_data, out_data);
    case PF_Cmd_GET_FLATTENED_SEQUENCE_DATA:
      return h.get_flattened_sequence_data(in_data, out_data);
    case PF_Cmd_RENDER: {
      PF_LayerDef* input = (params != nullptr && params[0] != nullptr) ? &params[0]->u.ld : nullptr;
      return h.render(in_data, out_data, params, input, output);
    }
    case PF_Cmd_USER_CHANGED_PARAM:
      h.user_changed_param(in_data, out_data, params,
                           static_cast<PF_UserChangedParamExtra*>(extra));
      return PF_Err_NONE;
    case PF_Cmd_UPDATE_PARAMS_UI:
      h.update_params_ui(in_data, out_data, params);
      return PF_Err_NONE;
    // A pre-render that failed must say so: an empty result rectangle and
    // success would read as a frame that is rightly transparent.
    case PF_Cmd_SMART_PRE_RENDER:
      return h.smart_pre_render(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return h.smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      return PF_Err_NONE;
  }
}

bool is_interface_command(PF_Cmd cmd) {
  return cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_UPDATE_PARAMS_UI;
}

const char* command_name(PF_Cmd cmd) {
  return (cmd >= 0 && static_cast<std::size_t>(cmd) < command_names.size()) ? command_names[cmd]
                                                                            : "PF_Cmd_UNKNOWN";
}

}  // namespace

PF_Err dispatch_command(const CommandHandlers& handlers, PF_Cmd cmd, PF_InData* in_data,
                        PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra) noexcept {
  try {
    try {
      const PF_Err err = route(handlers, cmd, in_data, out_data, params, output, extra);
      if (err != PF_Err_NONE) {
        LogLine(LogLevel::err) << command_name(cmd) << ". Code: " << error_name(err);
      }
      return err;
    } catch (int code) {
      LogLine(LogLevel::err) << "Try Catch Exception code at event " << command_name(cmd) << " is "
                             << error_name(code);
      return code;
    } catch (const std::exception& e) {
      LogLine(LogLevel::err) << "Try Catch Exception at event " << command_name(cmd)
                             << ". Error is " << e.what();
      return is_interface_command(cmd) ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
      LogLine(LogLevel::err) << "Try Catch Uknown Exception at event " << command_name(cmd);
      return is_interface_command(cmd) ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
  } catch (...) {
    // Building a log line can itself fail (out of memory); the host still
    // must not see an exception.
    return is_interface_command(cmd) ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace orvanel::shell
