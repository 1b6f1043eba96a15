/*
 * Holds the effect between its setup and setdown commands and finds its parameters by label. The
 * constructor sends GLOBAL_SETUP and checks the PiPL, open_instance registers the parameters and
 * starts the one sequence, and the destructor closes what was opened. reconnect_visible needs
 * open_instance first, since it uses the instance and the index stored there.
 */
#include "orvanel/cli/effect_session.h"

namespace orvanel::cli {
namespace {

// "30000/1001" gives time_scale 30000 and time_step 1001; a rate without a slash gets step 1. Text
// that is no number makes stol throw, and the defaults then stay.
host::HostOptions host_options(const Options& options, const MediaInfo& info) {
  host::HostOptions result;
  result.appl_id = options.premiere ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  // Frame times follow the clip's own rate, e.g. 30000/1001.
  const auto slash = info.frame_rate.find('/');
  try {
    const long num = std::stol(info.frame_rate.substr(0, slash));
    const long den = slash == std::string::npos ? 1 : std::stol(info.frame_rate.substr(slash + 1));
    if (num > 0 && den > 0 && num < (1L << 31) && den < (1L << 31)) {
      result.time_scale = static_cast<A_u_long>(num);
      result.time_step = static_cast<A_long>(den);
    }
  } catch (const std::exception&) {
  }
  return result;
}

}  // namespace

void check(PF_Err err, const char* command) {
  if (err != PF_Err_NONE) {
    throw EffectError(std::string("the effect failed ") + command + " with code " +
                      std::to_string(err));
  }
}

// Index 0 is the input layer, so the search starts at 1. A button also matches by the caption on
// its face, which can differ from its name. The first match wins, and -1 means none.
int find_param(const std::vector<PF_ParamDef>& definitions, const std::string& label) {
  for (std::size_t i = 1; i < definitions.size(); ++i) {
    const PF_ParamDef& def = definitions[i];
    const char* caption = def.param_type == PF_Param_BUTTON ? def.u.button_d.u.namesptr : nullptr;
    if (label == def.name || (caption != nullptr && label == caption)) return static_cast<int>(i);
  }
  return -1;
}

EffectSession::EffectSession(const LoadedModule& module, const Options& options,
                             const MediaInfo& info)
    : host_(module.entry_point, host_options(options, info)) {
  check(host_.global_setup(), "GLOBAL_SETUP");
  const auto mismatches = host::pipl_mismatches(module.pipl, host_.last_out());
  if (!mismatches.empty()) {
    // A constructor that throws gets no destructor call, so the setdown is sent here.
    host_.global_setdown();
    std::string text = "the PiPL of " + module.path.string() + " does not match the module:";
    for (const auto& line : mismatches) text += "\n  " + line;
    throw PiplError(text);
  }
}

EffectSession::~EffectSession() {
  if (instance_ != nullptr) host_.send(PF_Cmd_SEQUENCE_SETDOWN, instance_);
  host_.global_setdown();
}

int EffectSession::param_index(const std::string& label) const {
  const int index = find_param(host_.param_definitions(), label);
  if (index < 0) throw EffectError("the effect registered no parameter \"" + label + "\"");
  return index;
}

void EffectSession::open_instance(const Options& options, host::World* target) {
  check(host_.params_setup(), "PARAMS_SETUP");
  // The definitions exist only after PARAMS_SETUP. All the lookups come before new_instance, so a
  // missing label throws before there is a sequence to close.
  const int model = param_index(kLabelModel);
  const int face_selection = param_index(kLabelFaceSelection);
  const int output = param_index(kLabelOutput);
  const int target_face = param_index(kLabelTargetFace);
  reconnect_index_ = param_index(kLabelReconnect);
  instance_ = &host_.new_instance();
  // The values and the layer are set before SEQUENCE_SETUP, so the effect starts its sequence with
  // the chosen options.
  instance_->param(model).u.pd.value = options.model;
  instance_->param(face_selection).u.pd.value = options.face_mode;
  instance_->param(output).u.pd.value = options.show;
  instance_->set_layer(target_face, target);
  check(host_.sequence_setup(*instance_), "SEQUENCE_SETUP");
  reconnect_visible();
}

bool EffectSession::reconnect_visible() {
  // Keeps the command and the reading of its result together when several threads ask.
  std::lock_guard guard(ui_lock_);
  host_.update_params_ui(*instance_);
  return instance_->shown(reconnect_index_, host_.is_premiere());
}

}  // namespace orvanel::cli
