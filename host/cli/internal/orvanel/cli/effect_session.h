#pragma once

// The effect as the command-line host drives it: global set-up with the PiPL
// check, one instance with the user's settings, the UI state the host shows,
// and the set-down when the session ends.

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanel/cli/media.h"
#include "orvanel/cli/options.h"
#include "orvanel/cli/plugin_module.h"
#include "orvanel/host/substitute_host.h"

namespace orvanel::cli {

// Thrown when the effect fails a command the run depends on.
struct EffectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws EffectError naming the command when err is not PF_Err_NONE.
void check(PF_Err err, const char* command);

// The index of the parameter a host shows with this label: a control's name,
// or a button's caption. -1 when the effect registered none.
int find_param(const std::vector<PF_ParamDef>& definitions, const std::string& label);

// The parameters the command line sets or presses, by the labels the effect
// gives them.
inline constexpr const char* kLabelHelp = "Help / Contact";
inline constexpr const char* kLabelReconnect = "Reconnect";
inline constexpr const char* kLabelModel = "Model";
inline constexpr const char* kLabelTargetFace = "Target Face";
inline constexpr const char* kLabelFaceSelection = "Face Selection";
inline constexpr const char* kLabelOutput = "Output";

class EffectSession {
 public:
  // GLOBAL_SETUP, then the PiPL check (PiplError on a mismatch).
  EffectSession(const LoadedModule& module, const Options& options, const MediaInfo& info);
  // SEQUENCE_SETDOWN for the instance, then GLOBAL_SETDOWN.
  ~EffectSession();
  EffectSession(const EffectSession&) = delete;
  EffectSession& operator=(const EffectSession&) = delete;

  host::SubstituteHost& host() { return host_; }
  host::EffectInstance& instance() { return *instance_; }

  // PARAMS_SETUP, a new instance with the options' popup values and the
  // Target Face layer, SEQUENCE_SETUP and UPDATE_PARAMS_UI.
  void open_instance(const Options& options, host::World* target);

  // The index of a registered parameter; EffectError when there is none.
  int param_index(const std::string& label) const;

  // Sends UPDATE_PARAMS_UI and tells whether the Reconnect button is shown.
  bool reconnect_visible();

 private:
  host::SubstituteHost host_;
  host::EffectInstance* instance_ = nullptr;
  int reconnect_index_ = -1;
  std::mutex ui_lock_;
};

}  // namespace orvanel::cli
