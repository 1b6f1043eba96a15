#pragma once

// Shared state behind SubstituteHost, used by its commands and callbacks.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvanel/host/substitute_host.h"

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

struct HandleBlock {
  void* memory;  // the handle is the address of this field
  std::size_t size;
  std::unique_ptr<std::byte[]> storage;
  int lock_depth = 0;
};

struct SubstituteHost::Impl {
  struct Failure {
    PF_Err code;
    int skip;
  };

  mutable std::mutex lock;
  std::map<std::string, Failure> failures;
  std::set<std::string> withheld;
  std::vector<std::string> calls;
  std::vector<std::string> suites_requested;
  long suites_held = 0;
  std::function<PF_Err()> abort;
  std::function<PF_Err(A_long, A_long)> progress;
  // Held by the interface thread while it sends a UI command. A render
  // thread's abort and progress callbacks wait for it, as a host's do when
  // they synchronise with its interface: an effect that calls them while
  // holding a lock the UI command waits for deadlocks here as it would there.
  // Recursive, so that a UI command may itself call them.
  std::recursive_mutex interface_lock;
  std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles;
  HandleCounts handle_counts;
  bool move_unlocked_handles = false;
  // Memory that moved handles left behind, kept filled with kMovedAway so
  // that whatever still reads it reads garbage rather than valid old data.
  std::vector<std::unique_ptr<std::byte[]>> moved_away;
  // Parameter records the effect checked out and has not checked in, by the
  // address it gave.
  std::set<const PF_ParamDef*> checked_out;
  long checkins_never_checked_out = 0;
  std::optional<PF_PixelFormat> reported_pixel_format;
  PF_OutFlags out_flags_on_entry = 0;
  PF_OutFlags2 out_flags2_on_entry = 0;
  std::vector<PrPixelFormat> pixel_formats;
  std::string registered_name;
  AEGP_PluginID registered_id = 0;
  std::atomic<long> checkouts{0};
  std::atomic<long> checkins{0};
  std::atomic<long> live_aegp{0};
  // Effects and streams handed out and not yet disposed of; the host frees
  // what the effect leaves behind when it goes.
  std::set<AEGP_EffectRefH> effects;
  std::set<AEGP_StreamRefH> streams;
  std::vector<PF_ParamDef>* params_being_added = nullptr;
  int open_groups = 0;             // parameter groups started and not yet ended
  bool add_param_refused = false;  // during the current PF_Cmd_PARAMS_SETUP
  // What the host refused or found wrong in what the effect handed it.
  std::vector<std::string> faults;
  // What the host would have shown the user.
  std::vector<std::string> messages;

  // Records the call and tells whether it must fail, with which code.
  bool must_fail(const char* function, PF_Err* code);
  void record(const char* function);
  // Gives a handle's contents new memory, as a host compacting its heap
  // does. The caller holds `lock`.
  void move_handle(HandleBlock& block);
  // Moves every handle that is not locked, when moving is switched on.
  void move_unlocked();
};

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

// What memory a handle moved away from holds afterwards.
inline constexpr std::byte kMovedAway{0xDD};

// What a new handle holds before the effect writes into it.
inline constexpr std::byte kFreshHandle{0xCD};

// A new host handle holding a copy of another's bytes (null stays null).
PF_Handle copy_handle(SubstituteHost::Impl& impl, PF_Handle source);
// A new host handle holding `bytes`, as a project read from disk does.
PF_Handle handle_holding(SubstituteHost::Impl& impl, const std::vector<std::byte>& bytes);
// A handle's bytes (none for a handle the host does not know).
std::vector<std::byte> bytes_of_handle(SubstituteHost::Impl& impl, PF_Handle handle);
// The host gives back a handle it owns.
void release_handle(SubstituteHost::Impl& impl, PF_Handle handle);

// Frees the effects and streams the effect never disposed of.
void free_aegp_objects(SubstituteHost::Impl& impl);

// The callback tables handed to the effect.
PF_UtilCallbacks* util_callbacks();
PF_InteractCallbacks interact_callbacks();
SPBasicSuite* basic_suite();
PF_PreRenderCallbacks* pre_render_callbacks();
PF_SmartRenderCallbacks* smart_render_callbacks();

// The pixel-format code the host reports for a world.
PF_PixelFormat world_suite_format(const SubstituteHost& host, const World& world);
PrPixelFormat premiere_format(Depth depth, Order order);

}  // namespace orvanel::host
