#pragma once

// What SubstituteHost keeps behind its commands, one object for each thing a
// host hands the effect, each with its own lock.

#include <map>
#include <memory>
#include <vector>

#include "handles.h"
#include "interaction.h"
#include "orvanel/host/substitute_host.h"
#include "orvanel/platform/thread_annotations.h"
#include "recorder.h"
#include "suites.h"

// What effect_ref points at: the host and, for instance commands, the instance.
// A fresh one for every command, so that frames rendered at once on several
// threads each find their own worlds.
struct PF_ProgressInfo {
  orvanel::host::SubstituteHost* host;
  orvanel::host::EffectInstance* instance;
  orvanel::host::World* input;
  orvanel::host::World* output;
  // What pre-render checked out, by checkout id: the layer's world (null
  // for a layer parameter without one) and the rectangle; how often each
  // id's pixels were asked for; the worlds handed out for parts of layers.
  // They live as long as the frame.
  struct Checkout {
    const orvanel::host::World* layer;
    PF_LRect rect;
    int pixels_asked = 0;
  };
  std::map<A_long, Checkout> checkouts = {};
  std::vector<std::unique_ptr<orvanel::host::World>> regions = {};
  // Set for After Effects' SmartFX commands, where only checkout_layer
  // reaches the pixels of a layer parameter.
  bool smart = false;
  // Set once the host's abort callback answered PF_Interrupt_CANCEL for
  // this frame: the render must then end with that code.
  bool cancel_answered = false;
};

namespace orvanel::host {

struct SubstituteHost::Impl {
  explicit Impl(bool move_unlocked_handles) : handles(move_unlocked_handles) {}

  Recorder recorder;
  Handles handles;
  Interaction interaction;
  Suites suites;
  // Taken around every read and write of an instance's parameter values
  // and stream flags that may meet a UI command on another thread. Those
  // live in EffectInstance, which tests also read directly, so the lock
  // cannot be named on them.
  platform::Mutex param_values_lock;
};

inline SubstituteHost::Impl& active_impl() {
  return SubstituteHost::active()->impl();
}

// Records the call and runs `body` unless the function was told to fail;
// returns the code of the one or the other.
template <typename Body>
PF_Err guarded(const char* function, Body body) {
  PF_Err code = PF_Err_NONE;
  if (active_impl().recorder.must_fail(function, &code)) return code;
  return body();
}

// After Effects keeps an instance's sequence handle locked while one of its
// frames renders and hands it out for reading only: the effect must not
// lock, unlock or write it on the render thread. One render command is
// watched for all three; what it finds goes to the host's faults. Inactive
// (watching nothing) for a null handle or in Premiere.
class SequenceDuringRender {
 public:
  SequenceDuringRender(SubstituteHost::Impl& impl, PF_Handle handle, const char* command);
  ~SequenceDuringRender();
  SequenceDuringRender(const SequenceDuringRender&) = delete;
  SequenceDuringRender& operator=(const SequenceDuringRender&) = delete;

  // The handle a render command on this thread watches, or null.
  static PF_Handle watched_here();

 private:
  SubstituteHost::Impl& impl_;
  PF_Handle handle_;
  const char* command_;
  std::vector<std::byte> before_;
};

}  // namespace orvanel::host
