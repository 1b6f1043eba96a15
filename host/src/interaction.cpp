/*
 * Keeps the host's side of the callbacks an effect makes during a command and builds the table
 * through which it makes them. The free functions in the table find the active host, let its
 * recorder force a failure first, and otherwise pass the call to the host's `Interaction`. Set-up
 * state, outstanding check-outs and the test's answers share one lock, since calls may come from
 * several threads. Parameters can be added only between `begin_params_setup` and
 * `end_params_setup`.
 */
#include "interaction.h"

#include <string>
#include <utility>

#include "host_impl.h"
#include "param_validation.h"
#include "slot_traps.h"

namespace orvanel::host {

using platform::MutexLock;

// The list is borrowed, not copied, so it must outlive the set-up.
void Interaction::begin_params_setup(std::vector<PF_ParamDef>* list) {
  MutexLock guard(lock_);
  params_being_added_ = list;
}

Interaction::ParamsSetup Interaction::end_params_setup() {
  MutexLock guard(lock_);
  // The results are taken before the reset, which lets the next set-up start with no open groups
  // and no refusal.
  const ParamsSetup ended{open_groups_ != 0, add_param_refused_};
  params_being_added_ = nullptr;
  open_groups_ = 0;
  add_param_refused_ = false;
  return ended;
}

void Interaction::refuse_add_param() {
  MutexLock guard(lock_);
  add_param_refused_ = true;
}

PF_Err Interaction::add_param(PF_ParamIndex index, const PF_ParamDef* def, Recorder& recorder) {
  MutexLock guard(lock_);
  if (def == nullptr || params_being_added_ == nullptr) {
    // The refusal outlasts this call, so `end_params_setup` still reports it when the effect
    // ignores the returned code.
    add_param_refused_ = true;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The host reads the whole record, all of it, before it takes it.
  const ParamCheck check = check_param(*def, open_groups_);
  if (check.code != PF_Err_NONE) {
    recorder.fault("add_param: " + check.fault);
    add_param_refused_ = true;
    return check.code;
  }
  auto& list = *params_being_added_;
  if (index < 0) {
    list.push_back(*def);
  } else {
    // A negative index appends. Any other names a slot: with two records in the list, index 4
    // grows it to five and leaves slots 2 and 3 value-initialized, while index 1 overwrites the
    // second record.
    if (static_cast<std::size_t>(index) >= list.size()) list.resize(index + 1);
    list[index] = *def;
  }
  return PF_Err_NONE;
}

void Interaction::checked_out(const PF_ParamDef* param) {
  ++checkouts_;
  MutexLock guard(lock_);
  // The set holds an address once. Checking out into the same record twice counts two check-outs
  // but leaves one outstanding, and only the first check-in succeeds.
  checked_out_.insert(param);
}

bool Interaction::check_in(const PF_ParamDef* param) {
  MutexLock guard(lock_);
  if (checked_out_.erase(param) == 0) {
    ++checkins_never_checked_out_;
    return false;
  }
  ++checkins_;
  return true;
}

long Interaction::checkins_never_checked_out() const {
  MutexLock guard(lock_);
  return checkins_never_checked_out_;
}

long Interaction::still_checked_out() const {
  MutexLock guard(lock_);
  return static_cast<long>(checked_out_.size());
}

void Interaction::set_abort(std::function<PF_Err()> abort) {
  MutexLock guard(lock_);
  abort_ = std::move(abort);
}

void Interaction::set_progress(std::function<PF_Err(A_long, A_long)> progress) {
  MutexLock guard(lock_);
  progress_ = std::move(progress);
}

PF_Err Interaction::abort() {
  wait_for_interface();
  std::function<PF_Err()> answer;
  {
    // Only the copy is made under the lock. The test's function runs after its release, so it may
    // call back into this object without deadlocking.
    MutexLock guard(lock_);
    answer = abort_;
  }
  return answer ? answer() : PF_Err_NONE;
}

PF_Err Interaction::progress(A_long current, A_long total) {
  wait_for_interface();
  std::function<PF_Err(A_long, A_long)> answer;
  {
    MutexLock guard(lock_);
    answer = progress_;
  }
  return answer ? answer(current, total) : PF_Err_NONE;
}

namespace {

PF_Err checkout_param(PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                      PF_ParamDef* param) {
  return guarded("checkout_param", [&]() -> PF_Err {
    if (ref == nullptr || ref->instance == nullptr || param == nullptr || index < 0 ||
        index >= ref->instance->param_count()) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *param = ref->instance->param(index);
    if (ref->smart && index > 0 && param->param_type == PF_Param_LAYER) {
      // After Effects renders a SmartFX effect's other layers only when
      // pre-render checked them out: a layer taken this way has no pixels,
      // and the host never learns that the frame depends on it.
      const A_long dephault = param->u.ld.dephault;
      param->u.ld = PF_LayerDef{};
      // Clearing the layer definition would also wipe this field, so it is saved and put back.
      param->u.ld.dephault = dephault;
      active_impl().recorder.fault("checkout_param: layer parameter " + std::to_string(index) +
                                   " in a SmartFX render; only checkout_layer gives its pixels");
    }
    active_impl().interaction.checked_out(param);
    return PF_Err_NONE;
  });
}

PF_Err checkin_param(PF_ProgPtr, PF_ParamDef* param) {
  return guarded("checkin_param", [&]() -> PF_Err {
    if (param == nullptr || !active_impl().interaction.check_in(param)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    return PF_Err_NONE;
  });
}

PF_Err add_param(PF_ProgPtr, PF_ParamIndex index, PF_ParamDefPtr def) {
  auto& impl = active_impl();
  PF_Err code = PF_Err_NONE;
  // `guarded` is not used here because a forced failure must also mark the set-up as refused.
  if (impl.recorder.must_fail("add_param", &code)) {
    impl.interaction.refuse_add_param();
    return code;
  }
  return impl.interaction.add_param(index, def, impl.recorder);
}

PF_Err abort_callback(PF_ProgPtr ref) {
  auto& impl = active_impl();
  PF_Err code = PF_Err_NONE;
  if (!impl.recorder.must_fail("abort", &code)) code = impl.interaction.abort();
  // Checked after both paths, so a cancel forced by the recorder marks the frame just as the
  // test's own answer does.
  if (code == PF_Interrupt_CANCEL && ref != nullptr) ref->cancel_answered = true;
  return code;
}

PF_Err progress_callback(PF_ProgPtr, A_long current, A_long total) {
  return guarded("progress", [&] { return active_impl().interaction.progress(current, total); });
}

}  // namespace

PF_InteractCallbacks interact_callbacks() {
  return *filled<PF_InteractCallbacks>(kInteractCallbacks, [](PF_InteractCallbacks& table) {
    table.checkout_param = checkout_param;
    table.checkin_param = checkin_param;
    table.add_param = add_param;
    table.abort = abort_callback;
    table.progress = progress_callback;
  });
}

}  // namespace orvanel::host
