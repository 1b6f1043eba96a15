#pragma once

// The host's interaction callbacks: parameters checked out and in, added
// during parameter set-up, and the abort and progress calls that reach the
// host's interface.

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "orvanel/host_interface/effect_api.h"
#include "orvanel/platform/thread_annotations.h"

namespace orvanel::host {

class Recorder;

class Interaction {
 public:
  // ------------------------------------------------------------ parameter set-up
  // add_param appends to `list` until end_params_setup.
  void begin_params_setup(std::vector<PF_ParamDef>* list) ORVANEL_EXCLUDES(lock_);
  struct ParamsSetup {
    bool group_left_open;
    bool add_param_refused;
  };
  ParamsSetup end_params_setup() ORVANEL_EXCLUDES(lock_);
  // The host's side of add_param, once the call was not told to fail.
  PF_Err add_param(PF_ParamIndex index, const PF_ParamDef* def, Recorder& recorder)
      ORVANEL_EXCLUDES(lock_);
  void refuse_add_param() ORVANEL_EXCLUDES(lock_);

  // ------------------------------------------------------------ check-outs
  void checked_out(const PF_ParamDef* param) ORVANEL_EXCLUDES(lock_);
  // False for a record that is not checked out.
  bool check_in(const PF_ParamDef* param) ORVANEL_EXCLUDES(lock_);
  long checkouts() const { return checkouts_.load(); }
  long checkins() const { return checkins_.load(); }
  long checkins_never_checked_out() const ORVANEL_EXCLUDES(lock_);
  long still_checked_out() const ORVANEL_EXCLUDES(lock_);

  // ------------------------------------------------------------ the interface
  void set_abort(std::function<PF_Err()> abort) ORVANEL_EXCLUDES(lock_);
  void set_progress(std::function<PF_Err(A_long, A_long)> progress) ORVANEL_EXCLUDES(lock_);
  // What the test's abort and progress answer, once the interface is free.
  PF_Err abort() ORVANEL_EXCLUDES(lock_);
  PF_Err progress(A_long current, A_long total) ORVANEL_EXCLUDES(lock_);

  // Held by the interface thread while it sends a UI command. A render
  // thread's abort and progress callbacks wait for it, as a host's do when
  // they synchronise with its interface: an effect that calls them while
  // holding a lock the UI command waits for deadlocks here as it would there.
  // Recursive, so that a UI command may itself call them. It guards no data.
  std::recursive_mutex& interface_lock() { return interface_lock_; }

 private:
  // Waits until no UI command is being sent.
  void wait_for_interface() { const std::lock_guard interface(interface_lock_); }

  mutable platform::Mutex lock_;
  std::function<PF_Err()> abort_ ORVANEL_GUARDED_BY(lock_);
  std::function<PF_Err(A_long, A_long)> progress_ ORVANEL_GUARDED_BY(lock_);
  // Parameter records the effect checked out and has not checked in, by the
  // address it gave.
  std::set<const PF_ParamDef*> checked_out_ ORVANEL_GUARDED_BY(lock_);
  long checkins_never_checked_out_ ORVANEL_GUARDED_BY(lock_) = 0;
  std::vector<PF_ParamDef>* params_being_added_ ORVANEL_GUARDED_BY(lock_) = nullptr;
  int open_groups_ ORVANEL_GUARDED_BY(lock_) = 0;  // groups started and not yet ended
  bool add_param_refused_ ORVANEL_GUARDED_BY(lock_) = false;
  std::atomic<long> checkouts_{0};
  std::atomic<long> checkins_{0};
  std::recursive_mutex interface_lock_;
};

// The interaction callbacks handed to the effect in PF_InData.
PF_InteractCallbacks interact_callbacks();

}  // namespace orvanel::host
