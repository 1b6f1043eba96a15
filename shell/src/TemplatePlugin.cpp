// The effect's command handlers. The file keeps the name TemplatePlugin
// because that name is written into every located log line ("[TemplatePlugin.cpp:...]"),
// which support reads and tests compare.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "orvanel/diagnostics/log.h"
#include "orvanel/engine_server/launcher.h"
#include "orvanel/platform/open_url.h"
#include "orvanel/platform/scope_exit.h"
#include "orvanel/render/row_backend.h"
#include "orvanel/shell/build_info.h"
#include "orvanel/shell/contact.h"
#include "orvanel/shell/core/error_names.h"
#include "orvanel/shell/core/global_data.h"
#include "orvanel/shell/core/host.h"
#include "orvanel/shell/core/instance_id.h"
#include "orvanel/shell/core/product.h"
#include "orvanel/shell/dispatch.h"
#include "orvanel/shell/effect_definition.h"
#include "orvanel/shell/handlers.h"
#include "orvanel/shell/params.h"
#include "orvanel/shell/render_commands.h"
#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "vtr/repr.h"
#include "vtr/rest.h"

namespace orvanel::shell {

using diagnostics::LogLevel;
using diagnostics::LogLine;

namespace {

// A record that global set-up could not create must not be dereferenced.
globalData* require_record(PF_InData* in_data, const char* handler) {
  globalData* record = global_record(in_data);
  if (record == nullptr) {
    LogLine(LogLevel::err) << handler << ": no global data, global set-up did not complete";
  }
  return record;
}

}  // namespace

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  if (is_premiere(in_data)) return PF_Err_NONE;
  SuiteScope<PF_ANSICallbacksSuite1> ansi(in_data, out_data);
  ansi->sprintf(out_data->return_msg, "%s, v%s\r%s", kProductName, version_text().c_str(),
                kDescription);
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
  out_data->my_version = kEffectVersion;
  diagnostics::set_log_name(diagnostics::kEffectLogName);

  LogLine(LogLevel::info) << "Welcome!";
  LogLine(LogLevel::info) << kProductName << ", v" << version_text() << " in "
                          << (is_after_effects(in_data) ? "AE" : "Premiere") << " v"
                          << in_data->version.major << "." << in_data->version.minor;
  LogLine(LogLevel::info) << "Build: " << kBuildCommit << " (dirty)"
                          << " [CI]"
                          << " at " << kBuildTime;
  LogLine(LogLevel::info) << "vantir: " << kClientCommit;

  if (is_premiere(in_data)) {
    SuiteScope<PF_PixelFormatSuite1> formats(in_data, out_data);
    formats->ClearSupportedPixelFormats(in_data->effect_ref);
    // Premiere's own order first: its ARGB formats cost it a byte swap of
    // every frame both ways. ARGB stays offered for a host without BGRA.
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_32f);
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_ARGB_4444_8u);
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_ARGB_4444_16u);
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_ARGB_4444_32f);
  }

  out_data->out_flags = kOutFlags;
  out_data->out_flags2 |= kOutFlags2;

  // The record lives on the heap and the handle holds only its address: a
  // host may move an unlocked handle's memory, and the record's mutex and
  // shared pointer must never be moved bytewise.
  auto record = std::make_unique<globalData>();
  SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
  PF_Handle handle = handles->host_new_handle(sizeof(globalData*));
  if (handle == nullptr) {
    LogLine(LogLevel::err) << "Failed to create global data handle";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  void* memory = handles->host_lock_handle(handle);
  if (memory == nullptr) {
    LogLine(LogLevel::err) << "Failed to lock global data handle";
    handles->host_dispose_handle(handle);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  globalData* const address = record.get();
  std::memcpy(memory, &address, sizeof address);
  handles->host_unlock_handle(handle);
  out_data->global_data = handle;
  globalData* const global = record.release();  // owned through the handle from here on

  try {
    global->client.set(make_identified_client());
  } catch (const VTR::VTRErr& e) {
    LogLine(LogLevel::info) << "VTR Error in GlobalSetup: " << e.message;
  } catch (const std::exception& e) {
    LogLine(LogLevel::info) << "Error in GlobalSetup: " << e.what();
  }

  out_data->flat_sdata_size = kFlatSequenceDataSize;

  if (!is_premiere(in_data)) {
    // Registered under the match name, by which After Effects knows the
    // effect. Without an id only hiding the controls fails (logged there);
    // the effect still renders, so set-up goes on.
    const A_Err registered = suites.get<AEGP_UtilitySuite11>()->AEGP_RegisterWithAEGP(
        nullptr, kMatchName, &global->aegp_plugin_id);
    if (registered != A_Err_NONE) {
      log_host_failure(registered);
      LogLine(LogLevel::err) << "GlobalSetup: could not register with AEGP, the effect's "
                                "controls cannot be hidden or shown";
    }
  }
  return PF_Err_NONE;
}

PF_Err GlobalSetdown(PF_InData* in_data) {
  LogLine(LogLevel::debug) << ORVANEL_LOCATION << "GlobalSetdown...";
  LogLine(LogLevel::debug) << ORVANEL_LOCATION << "-------- DEBUGLINE --------";
  if (in_data->global_data != nullptr) {
    LogLine(LogLevel::debug) << ORVANEL_LOCATION << "-------- DEBUGLINE --------";
    // The record owns the engine client; it goes with the handle.
    delete global_record(in_data);
    SuiteHandler suites(in_data->pica_basicP);
    suites.get<PF_HandleSuite2>()->host_dispose_handle(in_data->global_data);
  }
  // The host may unload the module after this: no worker thread may be left
  // running its code.
  orvanel::render::stop_row_workers();
  return PF_Err_NONE;
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  for (int index = kParamHelp; index < kParamCount; ++index) {
    PF_ParamDef def = param_definition(index);
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) {
      log_host_failure(err);
      return err;
    }
  }
  out_data->num_params = kParamCount;
  return PF_Err_NONE;
}

namespace {

// A new sequence handle holding `id`, every other byte zero: the host saves
// the whole handle with the project, and a host's fresh memory holds
// whatever was there before. Null (with an "Error: " line) when the host
// gives no handle or no memory; nothing is left allocated then.
PF_Handle new_sequence_handle(const PF_HandleSuite2& handles, const std::string& id) {
  PF_Handle handle = handles.host_new_handle(kSequenceDataSize);
  if (handle == nullptr) {
    log_host_failure(PF_Err_OUT_OF_MEMORY);
    return nullptr;
  }
  char* memory = static_cast<char*>(handles.host_lock_handle(handle));
  if (memory == nullptr) {
    log_host_failure(PF_Err_INTERNAL_STRUCT_DAMAGED);
    handles.host_dispose_handle(handle);
    return nullptr;
  }
  std::memset(memory, 0, static_cast<std::size_t>(kSequenceDataSize));
  std::memcpy(memory, id.data(), std::min<std::size_t>(id.size(), kSequenceDataSize - 1));
  handles.host_unlock_handle(handle);
  return handle;
}

}  // namespace

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
  globalData* record = require_record(in_data, "SequenceSetup");
  // Data handed in makes this a re-setup: a project reopened, the
  // render-only copy of multi-frame rendering, Premiere's clones of the
  // instance for its render threads, or either side of a duplication. The
  // instance keeps its identity, except the copy of an effect duplicated in
  // After Effects, which arrives holding an id that another live instance
  // holds: it is a new instance and gets an id of its own. Premiere clones an
  // instance for rendering with no flag to tell the clone apart, so there a
  // kept id is always kept (and a clone never takes the id's hold from the
  // instance it was cloned from).
  const bool copy_for_rendering = (in_data->in_flags & PF_InFlag_PROJECT_IS_RENDER_ONLY) != 0 ||
                                  (is_premiere(in_data) && in_data->sequence_data != nullptr);
  const std::string kept_id = instance_id_in(in_data->sequence_data);
  if (is_instance_id(kept_id) &&
      (copy_for_rendering || record == nullptr ||
       !record->instances.held_by_another(kept_id, in_data->sequence_data))) {
    if (!copy_for_rendering && record != nullptr) {
      record->instances.hold(kept_id, in_data->sequence_data);
    }
    out_data->sequence_data = in_data->sequence_data;
    return PF_Err_NONE;
  }
  PF_Handle handle = nullptr;
  SuiteHandler suites(in_data->pica_basicP);
  try {
    if (record != nullptr) ensure_client(*record);
    const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
    const std::string id = VTR::make_request_id();
    handle = new_sequence_handle(*handles, id);
    if (handle == nullptr) return PF_Err_NONE;
    if (!copy_for_rendering && record != nullptr) record->instances.hold(id, handle);
    // A re-setup that could not keep its identity hands in a handle that
    // the new one replaces, so the old one is given back here or never.
    PF_Handle replaced = in_data->sequence_data;
    out_data->sequence_data = std::exchange(handle, nullptr);  // the host owns it now
    if (replaced != nullptr && replaced != out_data->sequence_data) {
      handles->host_dispose_handle(replaced);
    }
  } catch (const VTR::VTRErr& e) {
    LogLine(LogLevel::err) << "VTR Error in SequenceSetup: " << e.message;
  } catch (const std::exception& e) {
    LogLine(LogLevel::err) << "Error in SequenceSetup: " << e.what();
  }
  // A handle made but never handed to the host would be lost.
  if (handle != nullptr) suites.get<PF_HandleSuite2>()->host_dispose_handle(handle);
  return PF_Err_NONE;
}

PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data) {
  // The data is flat already (a text at the start of the handle): the same
  // handle is what the host saves, and what it hands back at re-setup.
  out_data->sequence_data = in_data->sequence_data;
  return PF_Err_NONE;
}

PF_Err GetFlattenedSequenceData(PF_InData* in_data, PF_OutData* out_data) {
  // A copy for the host to keep; the instance's own handle stays as it is.
  if (in_data->sequence_data == nullptr) {
    out_data->sequence_data = nullptr;
    return PF_Err_NONE;
  }
  const std::string id = instance_id_in(in_data->sequence_data);
  SuiteHandler suites(in_data->pica_basicP);
  PF_Handle copy = new_sequence_handle(*suites.get<PF_HandleSuite2>(), id);
  if (copy == nullptr) return PF_Err_OUT_OF_MEMORY;
  out_data->sequence_data = copy;
  return PF_Err_NONE;
}

PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data) {
  if (in_data->sequence_data == nullptr) return PF_Err_NONE;
  if (globalData* record = global_record(in_data)) {
    record->instances.release(instance_id_in(in_data->sequence_data), in_data->sequence_data);
  }
  SuiteHandler suites(in_data->pica_basicP);
  suites.get<PF_HandleSuite2>()->host_dispose_handle(in_data->sequence_data);
  out_data->sequence_data = nullptr;
  return PF_Err_NONE;
}

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[]) {
  globalData* record = require_record(in_data, "UpdateParamsUI");
  if (record == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const std::shared_ptr<VTR::Rest> client = ensure_client(*record);

  PF_Err err = set_param_visible(record->aegp_plugin_id, in_data, params, kParamTimestamp, false);
  if (err != PF_Err_NONE) {
    log_host_failure(err);
    return err;
  }
  err = set_param_visible(record->aegp_plugin_id, in_data, params, kParamReconnect,
                          client->link().start_attempted());
  if (err != PF_Err_NONE) log_host_failure(err);
  return err;
}

namespace {

// What the calls of one command on the host's interface thread may take in
// all: a user clicking a button feels half a second as a hitch, not a hang.
constexpr std::chrono::milliseconds kInterfaceCallTimeLimit{500};

// Tells the engine-side plug-in of a change on the host's interface thread,
// which must never freeze: the calls together, the waits for the request
// lock included, get kInterfaceCallTimeLimit and never start the engine. A
// change that does not reach the engine is logged; the command still
// succeeds.
void forward_user_change(VTR::Rest& client, const std::string& instance_id,
                         std::int32_t param_index) {
  const auto end = std::chrono::steady_clock::now() + kInterfaceCallTimeLimit;
  const auto left = [end] {
    return std::max(std::chrono::milliseconds{1}, std::chrono::ceil<std::chrono::milliseconds>(
                                                      end - std::chrono::steady_clock::now()));
  };
  try {
    if (!VTR::function_exists(client, "user_changed_param", left())) {
      LogLine(LogLevel::trace) << ORVANEL_LOCATION
                               << "user_changed_param not implemented in plugin, skipping";
      return;
    }
    VTR::Value args = VTR::Value::empty_dict();
    args["instance_id"] = instance_id;
    args["param_id"] = static_cast<std::int64_t>(param_index);
    LogLine(LogLevel::trace) << ORVANEL_LOCATION
                             << "Calling user_changed_param with args: " << VTR::repr(args);
    const VTR::Value result =
        VTR::call_plugin(client, "user_changed_param", std::move(args), {}, {},
                         VTR::kCallTimeoutSeconds, VTR::kDefaultAnswerLimit, left());
    LogLine(LogLevel::trace) << ORVANEL_LOCATION
                             << "VTR: user_changed_param result: " << VTR::repr(result);
    if (result.has_error()) {
      LogLine(LogLevel::err) << "user_changed_param error: " << result.error();
    }
  } catch (const VTR::VTRErr& e) {
    // The change is the user's, not a failure of the host's structures: what
    // the engine made of it goes to the log, and the command succeeds (After
    // Effects would report 512 as a damaged internal structure).
    if (e.code == VTR::ConnectionFailed || e.code == VTR::TimeoutExceeded) {
      LogLine(LogLevel::warn) << "user_changed_param for parameter " << param_index
                              << " did not reach the engine: " << e.message;
    } else {
      LogLine(LogLevel::err) << "user_changed_param for parameter " << param_index
                             << " failed in the engine: " << e.message << " [" << e.detail << "]";
    }
  } catch (const std::exception& e) {
    LogLine(LogLevel::err) << "user_changed_param for parameter " << param_index
                           << " failed: " << e.what();
  }
}

}  // namespace

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_UserChangedParamExtra* extra) {
  globalData* record = require_record(in_data, "UserChangedParam");
  if (extra == nullptr) return PF_Err_NONE;
  // Without a record only the engine's side is skipped: the contact page and
  // the Reconnect time stamp need no client.
  const std::shared_ptr<VTR::Rest> client = record ? ensure_client(*record) : nullptr;

  if (extra->param_index == kParamHelp) {
    LogLine(LogLevel::trace) << ORVANEL_LOCATION << "Help contact";
    const std::string address = contact_page_address(in_data, kVendorHost, host_app_year());
    // Only a web address goes to the desktop's opener; it is never a command.
    if (is_web_address(address)) platform::open_url(address);
  } else if (extra->param_index == kParamReconnect) {
    LogLine(LogLevel::trace) << ORVANEL_LOCATION << "Reconnect button";
    if (client) client->link().reconnect();
    params[kParamTimestamp]->u.fs_d.value = static_cast<double>(std::time(nullptr));
    params[kParamTimestamp]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  } else if (!client) {
    // Nothing to forward to: require_record has said why.
  } else {
    forward_user_change(*client, read_instance_id(in_data, out_data), extra->param_index);
  }
  LogLine(LogLevel::debug) << ORVANEL_LOCATION << "UserChangedParam completed";
  return PF_Err_NONE;
}

const CommandHandlers& plugin_handlers() {
  static const CommandHandlers handlers = {
      About,
      GlobalSetup,
      GlobalSetdown,
      ParamsSetup,
      SequenceSetup,
      SequenceSetdown,
      ClassicRender,
      UserChangedParam,
      UpdateParamsUI,
      SmartPreRender,
      SmartRender,
      SequenceFlatten,
      GetFlattenedSequenceData,
  };
  return handlers;
}

}  // namespace orvanel::shell
