/*
 * Drives an effect's entry point through the commands of a host and records what the effect does
 * wrong. Each command follows one path: fresh in and out records are built, the entry point is
 * called, and adopt_out_data takes back what the effect left. send does this for commands of the
 * interface thread and render_command for those of a frame, while a few methods repeat the path to
 * alter a record first. Faults of the effect go to the recorder instead of being thrown.
 * params_setup has to run before new_instance, since an instance copies the parameter list as it
 * stands.
 */
#include "orvanel/host/substitute_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host_impl.h"
#include "host_values.h"
#include "smart_render_checkouts.h"

namespace orvanel::host {

using platform::MutexLock;

namespace {

// Set by the constructor and cleared by the destructor, so that callbacks which are passed no host
// can find it through active().
std::atomic<SubstituteHost*> active_host{nullptr};

}  // namespace

// ---------------------------------------------------------------- instance
PF_ParamDef& EffectInstance::param(int index) {
  // at() throws for an index out of range; a negative one becomes a huge unsigned value and is
  // caught as well.
  return params_.at(static_cast<std::size_t>(index));
}
const PF_ParamDef& EffectInstance::param(int index) const {
  return params_.at(static_cast<std::size_t>(index));
}

void EffectInstance::set_layer(int index, World* world) {
  PF_ParamDef& def = param(index);
  if (def.param_type != PF_Param_LAYER) throw std::invalid_argument("not a layer parameter");
  // The assignment below replaces the whole layer definition, but dephault belongs to the
  // parameter and not to the world, so it is saved and put back. The definition copied still
  // points at the world's pixels, so the world has to outlive its use here.
  const A_long dephault = def.u.ld.dephault;
  def.u.ld = world ? *world->get() : PF_LayerDef{};
  def.u.ld.dephault = dephault;
}

bool EffectInstance::stream_hidden(int index) const {
  // A parameter whose hidden state was never set has no entry and counts as not hidden.
  auto it = stream_hidden_.find(index);
  return it != stream_hidden_.end() && it->second;
}

bool EffectInstance::shown(int index, bool premiere) const {
  // The invisible UI flag hides a parameter in both hosts; the stream's hidden state counts in
  // After Effects only.
  if (param(index).ui_flags & PF_PUI_INVISIBLE) return false;
  return premiere || !stream_hidden(index);
}

// ---------------------------------------------------------------- host
SubstituteHost::SubstituteHost(PF_EffectMainFunc entry_point, HostOptions options)
    : entry_point_(entry_point),
      options_(options),
      impl_(std::make_unique<Impl>(options_.move_unlocked_handles)) {
  SubstituteHost* expected = nullptr;
  // The exchange tests and claims the place in one step, so two hosts built at the same time
  // cannot both get it. The throw leaves the other host active, because no destructor runs for an
  // object whose constructor failed.
  if (!active_host.compare_exchange_strong(expected, this)) {
    throw std::logic_error("only one SubstituteHost may be active at a time");
  }
  // Parameter 0 is always the input layer.
  PF_ParamDef input{};
  input.param_type = PF_Param_LAYER;
  param_defs_.push_back(input);
}

SubstituteHost::~SubstituteHost() {
  active_host.store(nullptr);
}

SubstituteHost* SubstituteHost::active() {
  return active_host.load();
}

PF_InData SubstituteHost::make_in_data(PF_ProgressInfo* ref, EffectInstance* instance,
                                       A_long frame) {
  // Every field is set as a host sets it, the ones the effect has no
  // business reading included: reserved pointers point nowhere.
  PF_InData in{};
  in.inter = interact_callbacks();
  in.utils = util_callbacks();
  in.effect_ref = ref;
  in.quality = PF_Quality_HI;
  in.version = options_.version;
  in.serial_num = kSerialNumber;
  in.appl_id = options_.appl_id;
  in.num_params = static_cast<A_long>(param_defs_.size());
  in.reserved_1[0] = kReservedLong;
  in.reserved_1[1] = kReservedLong;
  in.reserved_1[2] = kReservedLong;
  in.time_step = options_.time_step;
  in.local_time_step = options_.time_step;
  // With a time_step of 100, frame 3 has current_time 300 and total_time 400, so the frame asked
  // for lies within the total time.
  in.current_time = frame * options_.time_step;
  in.total_time = in.current_time + options_.time_step;
  in.time_scale = options_.time_scale;
  in.field = PF_Field_FRAME;
  in.shutter_angle = kShutterAngle180;
  // Only render commands carry an input world; for the others the size and the extent are 0.
  const World* layer = ref != nullptr ? ref->input : nullptr;
  in.width = layer ? layer->width() : 0;
  in.height = layer ? layer->height() : 0;
  in.extent_hint = {0, 0, in.width, in.height};
  in.downsample_x = options_.downsample_x;
  in.downsample_y = options_.downsample_y;
  in.pixel_aspect_ratio = options_.pixel_aspect_ratio;
  in.in_flags = 0;
  in.global_data = global_data_;
  in.sequence_data = instance ? instance->sequence_data() : nullptr;
  for (void*& pointer : in.reserved_3) pointer = reserved_pointer();
  in.pica_basicP = basic_suite();
  return in;
}

PF_OutData SubstituteHost::make_out_data(EffectInstance* instance) {
  PF_OutData out{};
  {
    // Both flags are read under one lock, so a command never starts with one old and one new value
    // from set_out_flags_on_entry.
    MutexLock guard(out_lock_);
    out.out_flags = out_flags_on_entry_;
    out.out_flags2 = out_flags2_on_entry_;
  }
  // The present data goes in beforehand because adopt_out_data stores what the record holds
  // afterwards. An effect that leaves these fields alone thus keeps its data; with null here it
  // would lose it.
  out.global_data = global_data_;
  out.sequence_data = instance ? instance->sequence_data() : nullptr;
  for (void*& pointer : out.reserved_3) pointer = reserved_pointer();
  return out;
}

void SubstituteHost::adopt_out_data(PF_Cmd cmd, EffectInstance* instance, const PF_OutData& out) {
  {
    // Frames may end on several threads, so last_out_ is the record of whichever command was
    // adopted last.
    MutexLock guard(out_lock_);
    last_out_ = out;
  }
  // The hosts show what return_msg holds after any command, as an error
  // when the effect says so; it need not be terminated within the field.
  const std::size_t length = strnlen(out.return_msg, sizeof out.return_msg);
  if (length > 0) {
    const bool error = (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
    impl_->recorder.message((error ? "error: " : "") + std::string(out.return_msg, length));
  }
  // Only global set-up can replace the global data and declare the flags that
  // flattened_sequence_data later goes by; what other commands leave in these fields is not taken
  // over.
  if (cmd == PF_Cmd_GLOBAL_SETUP) {
    global_data_ = out.global_data;
    declared_flags2_ = out.out_flags2;
  }
  if (cmd == PF_Cmd_GLOBAL_SETDOWN) global_data_ = nullptr;
  // Sequence data is taken back from these four commands only. PF_Cmd_GET_FLATTENED_SEQUENCE_DATA
  // is absent because its record returns a separate flat copy, which must not replace the
  // instance's own handle. Render commands are absent too, so frames of one instance do not write
  // its handle.
  if ((cmd == PF_Cmd_SEQUENCE_SETUP || cmd == PF_Cmd_SEQUENCE_RESETUP ||
       cmd == PF_Cmd_SEQUENCE_SETDOWN || cmd == PF_Cmd_SEQUENCE_FLATTEN) &&
      instance) {
    instance->set_sequence_data(out.sequence_data);
  }
}

void SubstituteHost::check_command_result(PF_Cmd cmd, PF_Err err) {
  // Just this error from these two commands is recorded; send still returns it to its caller
  // unchanged.
  if (err != PF_Err_INTERNAL_STRUCT_DAMAGED ||
      (cmd != PF_Cmd_USER_CHANGED_PARAM && cmd != PF_Cmd_UPDATE_PARAMS_UI)) {
    return;
  }
  impl_->recorder.fault("command " + std::to_string(cmd) +
                        " returned 512: a damaged internal structure to the user");
}

void SubstituteHost::check_cancelled_render(const PF_ProgressInfo& ref, const char* command,
                                            PF_Err err) {
  // A render whose abort answered cancel and that still reports success
  // hands the host an unfinished buffer as the frame, which it may cache.
  if (!ref.cancel_answered || err == PF_Interrupt_CANCEL) return;
  // Any result but PF_Interrupt_CANCEL is recorded once abort has answered cancel, another error
  // code as well as success.
  impl_->recorder.fault(std::string(command) + ": abort answered cancel and the render returned " +
                        std::to_string(err));
}

void SubstituteHost::check_interface_thread(PF_Cmd cmd) {
  if (std::this_thread::get_id() == interface_thread_) return;
  // The command is still sent after this; the fault is the only consequence.
  impl_->recorder.fault("command " + std::to_string(cmd) + " sent from a render thread");
}

PF_Err SubstituteHost::send(PF_Cmd cmd, EffectInstance* instance, PF_ParamDef** params,
                            PF_LayerDef* output, void* extra, A_long frame) {
  check_interface_thread(cmd);
  // An unlocked handle may move between commands, so an effect must lock it again in each command
  // and not keep the bare data pointer.
  impl_->handles.move_unlocked();
  // This reference lives on the stack and is valid for this one command only. It names no worlds,
  // which gives the effect a size of 0.
  PF_ProgressInfo ref{this, instance, nullptr, nullptr};
  PF_InData in = make_in_data(&ref, instance, frame);
  PF_OutData out = make_out_data(instance);
  const PF_Err err = entry_point_(cmd, &in, &out, params, output, extra);
  // The record is adopted whatever the command returned, so a failed command can still leave its
  // message and its data.
  adopt_out_data(cmd, instance, out);
  check_command_result(cmd, err);
  return err;
}

PF_OutData SubstituteHost::last_out() const {
  // Returned as a copy, since another command may replace the record as soon as the lock is
  // released.
  MutexLock guard(out_lock_);
  return last_out_;
}

PF_Err SubstituteHost::global_setup() {
  return send(PF_Cmd_GLOBAL_SETUP);
}
PF_Err SubstituteHost::global_setdown() {
  return send(PF_Cmd_GLOBAL_SETDOWN);
}
PF_Err SubstituteHost::about() {
  return send(PF_Cmd_ABOUT);
}

PF_Err SubstituteHost::params_setup() {
  // Starting from the input layer alone makes a second set-up replace the earlier parameters
  // instead of adding to them.
  std::vector<PF_ParamDef> added(param_defs_.begin(), param_defs_.begin() + 1);
  // Between begin and end, parameters the effect adds are gathered in this local list. The set-up
  // must be ended before the function returns, or the interaction would keep a pointer to a dead
  // list.
  impl_->interaction.begin_params_setup(&added);
  PF_Err err = send(PF_Cmd_PARAMS_SETUP);
  const Interaction::ParamsSetup ended = impl_->interaction.end_params_setup();
  // The host trusts the count the effect gives, the input layer included.
  // After a refused parameter the set-up has failed already.
  const A_long announced = last_out().num_params;
  std::string fault;
  if (ended.group_left_open) fault = "a parameter group was never ended";
  // An effect that adds two parameters has to announce 3. When a group is also left open, the
  // count is the fault that gets reported, as it overwrites the other text.
  if (!ended.add_param_refused && announced != static_cast<A_long>(added.size())) {
    fault = "num_params is " + std::to_string(announced) + " and " + std::to_string(added.size()) +
            " parameters were added";
  }
  if (!fault.empty()) {
    impl_->recorder.fault("PF_Cmd_PARAMS_SETUP: " + fault);
    // A fault turns success into an error, but an error the effect itself returned is kept.
    if (err == PF_Err_NONE) err = PF_Err_BAD_CALLBACK_PARAM;
  }
  // The new list is kept even when the set-up failed. Instances made earlier hold their own copies
  // and do not change.
  param_defs_ = std::move(added);
  return err;
}

EffectInstance& SubstituteHost::new_instance() {
  auto instance = std::make_unique<EffectInstance>();
  // Ids count from 1. The host owns the instances through pointers, so a reference returned here
  // stays valid when more are added.
  instance->id_ = static_cast<int>(instances_.size()) + 1;
  instance->params_ = param_defs_;
  instances_.push_back(std::move(instance));
  return *instances_.back();
}

PF_Err SubstituteHost::sequence_setup(EffectInstance& instance) {
  return send(PF_Cmd_SEQUENCE_SETUP, &instance);
}

PF_Err SubstituteHost::sequence_resetup(EffectInstance& instance) {
  return send(PF_Cmd_SEQUENCE_RESETUP, &instance);
}

EffectInstance& SubstituteHost::copy_of(const EffectInstance& original, bool render_only) {
  EffectInstance& copy = new_instance();
  {
    // PF_UpdateParamUI may be writing flags of the original at this moment, so its parameters are
    // copied under the lock that callback takes.
    MutexLock guard(impl_->param_values_lock);
    copy.params_ = original.params_;
  }
  copy.render_only_ = render_only;
  // The copy gets a handle of its own, so that setting down one instance leaves the other's data
  // alone.
  copy.sequence_data_ = impl_->handles.copy(original.sequence_data_);
  return copy;
}

PF_Err SubstituteHost::resetup(EffectInstance& instance, PF_InFlags in_flags) {
  check_interface_thread(PF_Cmd_SEQUENCE_RESETUP);
  impl_->handles.move_unlocked();
  // This repeats the steps of send because in_flags has to be changed after the record is built
  // and before the effect sees it. check_command_result is not needed, as it looks only at two
  // other commands.
  PF_ProgressInfo ref{this, &instance, nullptr, nullptr};
  PF_InData in = make_in_data(&ref, &instance, 0);
  in.in_flags = in_flags;
  PF_OutData out = make_out_data(&instance);
  const PF_Err err = entry_point_(PF_Cmd_SEQUENCE_RESETUP, &in, &out, nullptr, nullptr, nullptr);
  adopt_out_data(PF_Cmd_SEQUENCE_RESETUP, &instance, out);
  return err;
}

EffectInstance& SubstituteHost::duplicate(EffectInstance& original, PF_Err* err) {
  EffectInstance& copy = copy_of(original, false);
  // Both instances are set up again, the original first. The copy's turn comes even when the
  // original fails, and the earlier error is the one reported.
  PF_Err first = resetup(original, PF_InFlag_NONE);
  const PF_Err second = resetup(copy, PF_InFlag_NONE);
  if (err != nullptr) *err = first != PF_Err_NONE ? first : second;
  return copy;
}

EffectInstance& SubstituteHost::render_copy(EffectInstance& original, PF_Err* err) {
  EffectInstance& copy = copy_of(original, true);
  const PF_Err result =
      resetup(copy, is_premiere() ? PF_InFlag_NONE : PF_InFlag_PROJECT_IS_RENDER_ONLY);
  if (err != nullptr) *err = result;
  return copy;
}

EffectInstance& SubstituteHost::reopen(EffectInstance& original, PF_Err* err) {
  // The saved project keeps the flattened bytes; the open one goes away.
  PF_Err saved = PF_Err_NONE;
  // The bytes have to be taken before the original is set down, since that command ends its
  // sequence data.
  const std::vector<std::byte> bytes = flattened_sequence_data(original, &saved);
  EffectInstance& reopened = copy_of(original, false);
  // copy_of has already given the new instance a full copy of the data; it is released here, or it
  // would be lost when the flat bytes take its place. No bytes leave the instance without a
  // handle, not with an empty one.
  impl_->handles.release(reopened.sequence_data_);
  reopened.sequence_data_ = bytes.empty() ? nullptr : impl_->handles.holding(bytes);
  const PF_Err closed = sequence_setdown(original);
  const PF_Err opened = resetup(reopened, PF_InFlag_NONE);
  // The first error in the order save, close, open is reported, though all three steps run in any
  // case.
  if (err != nullptr) {
    *err = saved != PF_Err_NONE ? saved : closed != PF_Err_NONE ? closed : opened;
  }
  return reopened;
}

std::vector<std::byte> SubstituteHost::flattened_sequence_data(EffectInstance& instance,
                                                               PF_Err* err) {
  // Noted before the command, so that a returned handle can be compared with the instance's own.
  const PF_Handle own = instance.sequence_data();
  PF_Err result = PF_Err_NONE;
  std::vector<std::byte> bytes;
  // Without this flag the instance's own data is flattened. send has stored the handle the effect
  // returned by the time the bytes are read, and the instance stays flat until it is set up again.
  if ((declared_flags2_ & PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA) == 0) {
    result = send(PF_Cmd_SEQUENCE_FLATTEN, &instance);
    bytes = impl_->handles.bytes_of(instance.sequence_data());
  } else {
    check_interface_thread(PF_Cmd_GET_FLATTENED_SEQUENCE_DATA);
    PF_ProgressInfo ref{this, &instance, nullptr, nullptr};
    PF_InData in = make_in_data(&ref, &instance, 0);
    PF_OutData out = make_out_data(&instance);
    out.sequence_data = nullptr;  // the copy is the effect's to make
    result = entry_point_(PF_Cmd_GET_FLATTENED_SEQUENCE_DATA, &in, &out, nullptr, nullptr, nullptr);
    adopt_out_data(PF_Cmd_GET_FLATTENED_SEQUENCE_DATA, &instance, out);
    const PF_Handle copy = out.sequence_data;
    std::string fault;
    // No copy is a fault only if there was data to flatten and the effect claimed success.
    if (copy == nullptr && own != nullptr && result == PF_Err_NONE) {
      fault = "no flat copy returned";
    } else if (copy != nullptr && copy == own) {
      fault = "the instance's own handle returned as the flat copy";
    }
    if (!fault.empty()) impl_->recorder.fault("PF_Cmd_GET_FLATTENED_SEQUENCE_DATA: " + fault);
    bytes = impl_->handles.bytes_of(copy);
    // The flat copy is the host's to release once its bytes are read. If the effect returned the
    // instance's own handle, releasing it would leave the instance with a dead one.
    if (copy != nullptr && copy != own) impl_->handles.release(copy);
  }
  if (err != nullptr) *err = result;
  return bytes;
}

PF_Err SubstituteHost::sequence_setdown(EffectInstance& instance) {
  return send(PF_Cmd_SEQUENCE_SETDOWN, &instance);
}

PF_Err SubstituteHost::update_params_ui(EffectInstance& instance) {
  std::vector<PF_ParamDef> values = param_array(instance, nullptr);
  std::vector<PF_ParamDef*> pointers;
  // The pointers lead into values, which must not grow or shrink until the command has returned.
  // What the effect writes there is dropped by this command; its UI changes arrive through
  // PF_UpdateParamUI.
  for (auto& value : values) pointers.push_back(&value);
  // The same lock is taken by user_changed_param, so the two commands never run at once.
  const std::lock_guard interface(impl_->interaction.interface_lock());
  return send(PF_Cmd_UPDATE_PARAMS_UI, &instance, pointers.data());
}

PF_Err SubstituteHost::user_changed_param(EffectInstance& instance, int index) {
  // The effect may write into the array (a changed value with its flag); the
  // host takes such values back, as a real host does.
  std::vector<PF_ParamDef> values = param_array(instance, nullptr);
  std::vector<PF_ParamDef*> pointers;
  for (auto& value : values) pointers.push_back(&value);
  PF_UserChangedParamExtra extra{index};
  // The lock is held until changed values are taken back, not just during the command.
  std::unique_lock interface(impl_->interaction.interface_lock());
  const PF_Err err = send(PF_Cmd_USER_CHANGED_PARAM, &instance, pointers.data(), nullptr, &extra);
  // Index 0 is the input layer and is never taken back. For the rest only the value in u is kept,
  // and only where the effect flagged it; other edits to the array are lost.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) {
      PF_ParamDef& kept = instance.params_[i];
      const A_long id = kept.uu.id;
      kept.u = values[i].u;
      kept.uu.id = id;
    }
  }
  interface.unlock();
  return err;
}

std::vector<PF_ParamDef> SubstituteHost::param_array(EffectInstance& instance, World* input) {
  std::vector<PF_ParamDef> values;
  {
    // UI commands on other threads may update flags of the same parameters.
    MutexLock guard(impl_->param_values_lock);
    values = instance.params_;
  }
  // Flags left from earlier would look like changes made by this command, so each array starts
  // without any.
  for (auto& value : values) value.uu.change_flags = PF_ChangeFlag_NONE;
  // The hosts give pixels for the input layer only; any other layer is
  // reached through checkout_param.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i].param_type != PF_Param_LAYER) continue;
    // Clearing the layer would also clear dephault, which is part of the parameter's definition
    // and has to survive.
    const A_long dephault = values[i].u.ld.dephault;
    values[i].u.ld = PF_LayerDef{};
    values[i].u.ld.dephault = dephault;
  }
  if (input != nullptr) values[0].u.ld = *input->get();
  return values;
}

PF_Err SubstituteHost::render(EffectInstance& instance, World& input, World& output, A_long frame,
                              std::optional<PF_RationalScale> downsample) {
  check_world_formats({&input, &output});
  std::vector<PF_ParamDef> values = param_array(instance, &input);
  std::vector<PF_ParamDef*> pointers;
  for (auto& value : values) pointers.push_back(&value);
  PF_ProgressInfo ref{this, &instance, &input, &output};
  // Both hosts frame a classic render with its set-up and set-down, each a
  // command of its own with fresh records; a failed set-up ends the frame.
  const RenderFrame at{frame, downsample};
  // The in and out records are new for each command, but the three share one parameter array, so
  // what the effect writes there in the set-up is still there in the render.
  PF_Err err = render_command(ref, at, {PF_Cmd_FRAME_SETUP, "PF_Cmd_FRAME_SETUP", pointers.data()});
  if (err != PF_Err_NONE) return err;
  err = render_command(ref, at, {PF_Cmd_RENDER, "PF_Cmd_RENDER", pointers.data(), output.get()});
  check_cancelled_render(ref, "PF_Cmd_RENDER", err);
  // The set-down is sent even after a failed or cancelled render, and its own error is returned
  // only if the render succeeded.
  const PF_Err setdown =
      render_command(ref, at, {PF_Cmd_FRAME_SETDOWN, "PF_Cmd_FRAME_SETDOWN", pointers.data()});
  return err != PF_Err_NONE ? err : setdown;
}

PF_Err SubstituteHost::render_command(PF_ProgressInfo& ref, const RenderFrame& at,
                                      const RenderCommand& command) {
  EffectInstance& instance = *ref.instance;
  impl_->handles.move_unlocked();
  // Unlike send, this makes no check of the thread, as a frame may be rendered on any.
  PF_InData in = make_in_data(&ref, &instance, at.frame);
  if (at.downsample) in.downsample_x = in.downsample_y = *at.downsample;
  // After Effects hands the sequence data of a frame being rendered out
  // only through PF_GetConstSequenceData.
  if (!is_premiere()) in.sequence_data = nullptr;
  PF_OutData out = make_out_data(&instance);
  PF_Err err;
  {
    // The inner scope ends the watch as soon as the entry point returns, before the out record is
    // adopted.
    const SequenceDuringRender watch(*impl_, render_sequence_handle(instance), command.name);
    err = entry_point_(command.cmd, &in, &out, command.params, command.output, command.extra);
  }
  adopt_out_data(command.cmd, &instance, out);
  return err;
}

PF_Handle SubstituteHost::render_sequence_handle(const EffectInstance& instance) const {
  // In Premiere the frame gets its sequence data through the in record, so the watch is given no
  // handle there.
  return is_premiere() ? nullptr : instance.sequence_data();
}

PF_Err SubstituteHost::smart_render(EffectInstance& instance, World& input, World& output,
                                    A_long frame) {
  if (is_premiere()) throw std::logic_error("Premiere sends no SmartFX commands");
  // One reference serves both commands, because the pixels asked for in the render are looked up
  // among the checkouts made in pre-render.
  PF_ProgressInfo ref{this, &instance, &input, &output};
  ref.smart = true;

  // The host asks for the output world's own rectangle of the layer: a
  // world placed by its origin asks for that part of the frame only.
  PF_PreRenderInput pre_input{};
  const PF_LayerDef& placed = *output.get();
  // An output world of 50 by 40 placed at 100, 20 asks for the rectangle 100, 20, 150, 60.
  pre_input.output_request.rect = {placed.origin_x, placed.origin_y,
                                   placed.origin_x + output.width(),
                                   placed.origin_y + output.height()};
  pre_input.output_request.channel_mask = PF_ChannelMask_ARGB;
  pre_input.bitdepth = static_cast<A_short>(output.depth());
  PF_PreRenderOutput pre_output{};
  PF_PreRenderExtra pre_extra{&pre_input, &pre_output, pre_render_callbacks()};
  const RenderFrame at{frame, std::nullopt};
  PF_Err err = render_command(
      ref, at, {PF_Cmd_SMART_PRE_RENDER, "PF_Cmd_SMART_PRE_RENDER", nullptr, nullptr, &pre_extra});
  if (err != PF_Err_NONE) return err;
  // Equal edges make an empty rectangle, which is a valid answer; only crossed edges are a fault,
  // and the render goes on even then.
  const auto inverted = [](const PF_LRect& r) { return r.left > r.right || r.top > r.bottom; };
  if (inverted(pre_output.result_rect) || inverted(pre_output.max_result_rect)) {
    impl_->recorder.fault("PF_Cmd_SMART_PRE_RENDER: an inverted result rectangle");
  }

  PF_SmartRenderInput render_input{};
  render_input.output_request = pre_input.output_request;
  render_input.bitdepth = pre_input.bitdepth;
  // Passed on untouched: this pointer is how the effect carries its own data from pre-render to
  // the render.
  render_input.pre_render_data = pre_output.pre_render_data;
  PF_SmartRenderExtra render_extra{&render_input, smart_render_callbacks()};
  err = render_command(
      ref, at, {PF_Cmd_SMART_RENDER, "PF_Cmd_SMART_RENDER", nullptr, nullptr, &render_extra});
  check_cancelled_render(ref, "PF_Cmd_SMART_RENDER", err);
  // What pre-render left for the render is the effect's to free, through
  // the function it named.
  if (pre_output.pre_render_data != nullptr && pre_output.delete_pre_render_data_func != nullptr) {
    pre_output.delete_pre_render_data_func(pre_output.pre_render_data);
  }
  return err;
}

// ---------------------------------------------------------------- records
Order SubstituteHost::pixel_order(Depth depth) const {
  if (!is_premiere()) return Order::argb;
  // The outer loop follows the order in which the formats are listed, so the first one that fits
  // the depth decides. If an ARGB format stands before a BGRA one of the same depth, the answer is
  // ARGB; the inner loop only finds out which order a format has.
  for (const PrPixelFormat format : supported_pixel_formats()) {
    for (const Order order : {Order::bgra, Order::argb}) {
      if (premiere_format(depth, order) == format) return order;
    }
  }
  return Order::argb;
}

void SubstituteHost::check_world_formats(std::initializer_list<const World*> worlds) {
  for (const World* world : worlds) {
    if (!is_premiere()) {
      // A wrong order here is a mistake of the caller and throws, while a format not offered in
      // Premiere is recorded as the effect's fault.
      if (world->order() != Order::argb) {
        throw std::logic_error("After Effects hands only ARGB worlds");
      }
      continue;
    }
    const std::vector<PrPixelFormat> offered = supported_pixel_formats();
    const PrPixelFormat format = premiere_format(world->depth(), world->order());
    // An effect that offered nothing gets Premiere's After Effects-like 8-bit ARGB.
    if (offered.empty() || std::find(offered.begin(), offered.end(), format) != offered.end()) {
      continue;
    }
    impl_->recorder.fault("PF_Cmd_RENDER: a world of pixel format " + std::to_string(format) +
                          ", which the effect did not offer");
  }
}

std::vector<PrPixelFormat> SubstituteHost::supported_pixel_formats() const {
  return impl_->suites.pixel_formats();
}
AEGP_PluginID SubstituteHost::registered_plugin_id() const {
  return impl_->suites.registered_id();
}
std::string SubstituteHost::registered_name() const {
  return impl_->suites.registered_name();
}

void SubstituteHost::fail(const std::string& function, PF_Err code, int skip) {
  impl_->recorder.fail(function, code, skip);
}
void SubstituteHost::clear_failures() {
  impl_->recorder.clear_failures();
}
void SubstituteHost::withhold_suite(const std::string& name) {
  impl_->suites.withhold(name);
}
void SubstituteHost::offer_suite(const std::string& name) {
  impl_->suites.offer(name);
}
void SubstituteHost::report_pixel_format(std::optional<PF_PixelFormat> format) {
  impl_->suites.report_pixel_format(format);
}

void SubstituteHost::set_out_flags_on_entry(PF_OutFlags out_flags, PF_OutFlags2 out_flags2) {
  // make_out_data reads the pair under the same lock, so the new flags reach the commands whose
  // records are built from now on.
  MutexLock guard(out_lock_);
  out_flags_on_entry_ = out_flags;
  out_flags2_on_entry_ = out_flags2;
}

void SubstituteHost::set_abort(std::function<PF_Err()> abort) {
  impl_->interaction.set_abort(std::move(abort));
}
void SubstituteHost::set_progress(std::function<PF_Err(A_long, A_long)> progress) {
  impl_->interaction.set_progress(std::move(progress));
}

HandleCounts SubstituteHost::handle_counts() const {
  return impl_->handles.counts();
}
long SubstituteHost::params_checked_out() const {
  return impl_->interaction.checkouts();
}
long SubstituteHost::params_checked_in() const {
  return impl_->interaction.checkins();
}
long SubstituteHost::checkins_never_checked_out() const {
  return impl_->interaction.checkins_never_checked_out();
}
long SubstituteHost::params_still_checked_out() const {
  return impl_->interaction.still_checked_out();
}
long SubstituteHost::live_aegp_objects() const {
  return impl_->suites.live_aegp_objects();
}

std::vector<std::string> SubstituteHost::calls() const {
  return impl_->recorder.calls();
}
bool SubstituteHost::was_called(const std::string& function) const {
  return impl_->recorder.was_called(function);
}
std::vector<std::string> SubstituteHost::messages() const {
  return impl_->recorder.messages();
}
std::vector<std::string> SubstituteHost::faults() const {
  return impl_->recorder.faults();
}
std::vector<std::string> SubstituteHost::suites_requested() const {
  return impl_->suites.requests();
}
long SubstituteHost::suites_held() const {
  return impl_->suites.held();
}

void SubstituteHost::clear_records() {
  // Failures set through fail are not touched here; clear_failures removes those.
  impl_->recorder.clear_calls();
  impl_->suites.clear_requests();
}

}  // namespace orvanel::host
