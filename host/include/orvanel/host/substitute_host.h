#pragma once

// A host for the effect, written for tests and the command-line renderer. It
// plays the host's side of the effect protocol in After Effects mode ('FXTC')
// or Premiere Pro mode ('PrMr'): real handle memory, parameters, suites,
// smart-render callbacks and worlds, with every callback and suite function
// able to fail on demand and counts that show what the effect did.
//
// One SubstituteHost is active per process at a time: the protocol's
// callbacks carry no host pointer of their own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvanel/host/world.h"
#include "orvanel/host_interface/effect_api.h"
#include "orvanel/platform/thread_annotations.h"

struct PF_ProgressInfo;

namespace orvanel::host {

struct HostOptions {
  A_long appl_id = PF_APPL_ID_AFTER_EFFECTS;
  PF_SpecVersion version = {13, 28};
  PF_RationalScale downsample_x = {1, 1};
  PF_RationalScale downsample_y = {1, 1};
  // The applied layer's pixel aspect (width over height), told in
  // PF_InData; the worlds the host hands out carry a square one.
  PF_RationalScale pixel_aspect_ratio = {1, 1};
  A_u_long time_scale = 25;
  A_long time_step = 1;
  // Give every unlocked handle new memory when a command starts and a handle
  // new memory whenever its last lock is released, as a host that compacts
  // its heap may. The old memory is filled with garbage. Only for effects
  // driven from one thread: a move races with any other thread's read.
  bool move_unlocked_handles = false;
};

// One application of the effect to a layer.
class EffectInstance {
 public:
  int id() const { return id_; }
  PF_Handle sequence_data() const { return sequence_data_; }
  void set_sequence_data(PF_Handle handle) { sequence_data_ = handle; }

  // The current value of a parameter (index 0 is the input layer).
  PF_ParamDef& param(int index);
  const PF_ParamDef& param(int index) const;
  int param_count() const { return static_cast<int>(params_.size()); }

  // The layer a layer parameter points at; null clears it.
  void set_layer(int index, World* world);

  // A copy made for rendering only: it receives no user interface commands.
  bool render_only() const { return render_only_; }

  // Hidden flags that the effect set on parameter streams, by index.
  bool stream_hidden(int index) const;
  // Whether the host shows a parameter's control: hidden by PF_PUI_INVISIBLE
  // (Premiere's way, and After Effects' at parameter set-up) or, in After
  // Effects, by the stream's hidden flag.
  bool shown(int index, bool premiere) const;
  void set_stream_hidden(int index, bool hidden) { stream_hidden_[index] = hidden; }

 private:
  friend class SubstituteHost;
  int id_ = 0;
  bool render_only_ = false;
  PF_Handle sequence_data_ = nullptr;
  std::vector<PF_ParamDef> params_;
  std::map<int, bool> stream_hidden_;
};

// Counts of host resources; live = created - disposed.
struct HandleCounts {
  long created = 0;
  long disposed = 0;
  long live = 0;
  long locks = 0;
  long unlocks = 0;
  long bad = 0;                   // calls with a handle the host never gave out
  long unlocks_without_lock = 0;  // an unlock of a handle that was not locked
  long moves = 0;                 // handles given new memory
};

class SubstituteHost {
 public:
  explicit SubstituteHost(PF_EffectMainFunc entry_point, HostOptions options = {});
  ~SubstituteHost();
  SubstituteHost(const SubstituteHost&) = delete;
  SubstituteHost& operator=(const SubstituteHost&) = delete;

  static SubstituteHost* active();

  const HostOptions& options() const { return options_; }
  bool is_premiere() const { return options_.appl_id == PF_APPL_ID_PREMIERE; }

  // ------------------------------------------------------------ commands
  // Each sends one command with fresh PF_InData / PF_OutData and returns
  // what EffectMain returned; last_out() holds the output record.
  PF_Err global_setup();
  PF_Err global_setdown();
  PF_Err params_setup();
  PF_Err about();
  EffectInstance& new_instance();  // with its parameters' defaults
  PF_Err sequence_setup(EffectInstance& instance);
  PF_Err sequence_resetup(EffectInstance& instance);
  // The hosts' copies of an instance. Each is a new instance whose sequence
  // data is a copy of the original's bytes in a handle of its own, set up
  // again with PF_Cmd_SEQUENCE_RESETUP:
  // - duplicate: the user duplicates the effect; the original is set up
  //   again too (first), as After Effects does for both sides;
  // - render_copy: the read-only copy of the project that multi-frame
  //   rendering renders from, set up with PF_InFlag_PROJECT_IS_RENDER_ONLY;
  //   in Premiere, which has no such flag, one of the clones it renders
  //   with, set up again like any re-setup (it makes several);
  // - reopen: the project is saved and opened again; the original is set
  //   down first, as closing the project does; what is saved is what
  //   flattened_sequence_data() gives.
  // The first failing code of the commands sent is in `err` when given.
  EffectInstance& duplicate(EffectInstance& original, PF_Err* err = nullptr);
  EffectInstance& render_copy(EffectInstance& original, PF_Err* err = nullptr);
  EffectInstance& reopen(EffectInstance& original, PF_Err* err = nullptr);
  PF_Err sequence_setdown(EffectInstance& instance);
  // The bytes the host writes into a saved project for the instance: the
  // copy PF_Cmd_GET_FLATTENED_SEQUENCE_DATA returns when the effect
  // declared it (the host owns and frees that copy; the instance keeps its
  // own handle), else the instance's handle after PF_Cmd_SEQUENCE_FLATTEN.
  std::vector<std::byte> flattened_sequence_data(EffectInstance& instance, PF_Err* err = nullptr);
  PF_Err update_params_ui(EffectInstance& instance);
  PF_Err user_changed_param(EffectInstance& instance, int index);
  // The classic render: PF_Cmd_FRAME_SETUP, PF_Cmd_RENDER and
  // PF_Cmd_FRAME_SETDOWN, as both hosts send it. `downsample`, when given,
  // replaces the options' in both directions: Premiere renders a frame at a
  // low resolution first and then again at the full one.
  PF_Err render(EffectInstance& instance, World& input, World& output, A_long frame = 0,
                std::optional<PF_RationalScale> downsample = std::nullopt);
  // After Effects' SmartFX render; Premiere sends none (std::logic_error).
  PF_Err smart_render(EffectInstance& instance, World& input, World& output, A_long frame = 0);
  // Any command, for commands without a helper of their own.
  PF_Err send(PF_Cmd cmd, EffectInstance* instance = nullptr, PF_ParamDef** params = nullptr,
              PF_LayerDef* output = nullptr, void* extra = nullptr, A_long frame = 0);

  PF_OutData last_out() const;
  PF_Handle global_data() const { return global_data_; }

  // ------------------------------------------------------------ what the effect declared
  const std::vector<PF_ParamDef>& param_definitions() const { return param_defs_; }
  std::vector<PrPixelFormat> supported_pixel_formats() const;
  // The order of the worlds the host hands at a depth: in Premiere that of
  // the first format of the depth the effect offered (its own BGRA when
  // offered first), ARGB when it offered none; After Effects' are ARGB.
  // In Premiere a render with a world of a format the effect did not offer
  // is a fault; After Effects has no BGRA worlds (std::logic_error).
  Order pixel_order(Depth depth) const;
  AEGP_PluginID registered_plugin_id() const;
  std::string registered_name() const;

  // ------------------------------------------------------------ failure injection
  // The named callback or suite function fails with `code` after `skip`
  // successful calls, until cleared. Names are those of the protocol
  // ("add_param", "checkout_param", "host_new_handle", "PF_GetPixelFormat",
  // "AEGP_GetNewEffectStreamByIndex", ...).
  void fail(const std::string& function, PF_Err code, int skip = 0);
  void clear_failures();
  // The suite is refused by the suite directory.
  void withhold_suite(const std::string& name);
  void offer_suite(const std::string& name);

  // What PF_GetPixelFormat (and Premiere's GetPixelFormat) report for every
  // known world instead of the world's own format; nullopt restores that.
  void report_pixel_format(std::optional<PF_PixelFormat> format);
  // out_flags and out_flags2 of every output record before the effect sees
  // it (0 unless set), so that a test can tell assigned flags from OR-ed ones.
  void set_out_flags_on_entry(PF_OutFlags out_flags, PF_OutFlags2 out_flags2);

  void set_abort(std::function<PF_Err()> abort);
  void set_progress(std::function<PF_Err(A_long current, A_long total)> progress);

  // ------------------------------------------------------------ what happened
  HandleCounts handle_counts() const;
  long params_checked_out() const;
  long params_checked_in() const;
  // Check-ins of a record that was not checked out (or was already checked
  // in); they are refused with PF_Err_BAD_CALLBACK_PARAM.
  long checkins_never_checked_out() const;
  long params_still_checked_out() const;
  long live_aegp_objects() const;  // effects and streams not yet disposed of
  // Every callback and suite function called, by name, in order.
  std::vector<std::string> calls() const;
  bool was_called(const std::string& function) const;
  // What the host refused or found wrong in what the effect handed it: a
  // parameter a host would not take, a parameter count that does not match.
  std::vector<std::string> faults() const;
  // Every message the host would have shown the user: return_msg after a
  // command, marked "error: " when the effect set
  // PF_OutFlag_DISPLAY_ERROR_MESSAGE.
  std::vector<std::string> messages() const;
  // Every suite the effect asked for, by name, granted or not.
  std::vector<std::string> suites_requested() const;
  long suites_held() const;  // acquired and not yet released
  void clear_records();

  // ------------------------------------------------------------ used by the callbacks
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  PF_InData make_in_data(PF_ProgressInfo* ref, EffectInstance* instance, A_long frame);
  EffectInstance& copy_of(const EffectInstance& original, bool render_only);
  PF_Err resetup(EffectInstance& instance, PF_InFlags in_flags);
  PF_OutData make_out_data(EffectInstance* instance);
  void adopt_out_data(PF_Cmd cmd, EffectInstance* instance, const PF_OutData& out);
  std::vector<PF_ParamDef> param_array(EffectInstance& instance, World* input);
  // The sequence handle After Effects keeps locked and read-only during the
  // instance's render commands; null in Premiere, which does not.
  PF_Handle render_sequence_handle(const EffectInstance& instance) const;
  // One render command of a frame, sent as every render command is: handles
  // moved first when asked, fresh records with the frame's time and scale,
  // the sequence handle held read-only while the effect has it.
  struct RenderFrame {
    A_long frame;
    std::optional<PF_RationalScale> downsample;
  };
  struct RenderCommand {
    PF_Cmd cmd;
    const char* name;
    PF_ParamDef** params = nullptr;
    PF_LayerDef* output = nullptr;
    void* extra = nullptr;
  };
  PF_Err render_command(PF_ProgressInfo& ref, const RenderFrame& at, const RenderCommand& command);
  // The hosts send every command but the render commands from their one
  // interface thread, the one that made the host here; one from any other
  // thread is a fault of the test that sent it.
  void check_interface_thread(PF_Cmd cmd);
  // Records (Premiere) or refuses (After Effects) worlds the host would not hand.
  void check_world_formats(std::initializer_list<const World*> worlds);

  // A command's code that the host finds wrong for the command: 512 from
  // an interface command, which After Effects shows as a damaged internal
  // structure.
  void check_command_result(PF_Cmd cmd, PF_Err err);
  void check_cancelled_render(const PF_ProgressInfo& ref, const char* command, PF_Err err);

  PF_EffectMainFunc entry_point_;
  HostOptions options_;
  PF_OutFlags2 declared_flags2_ = 0;  // what global set-up declared
  std::unique_ptr<Impl> impl_;
  PF_Handle global_data_ = nullptr;
  std::vector<PF_ParamDef> param_defs_;
  std::vector<std::unique_ptr<EffectInstance>> instances_;
  mutable platform::Mutex out_lock_;
  PF_OutData last_out_ ORVANEL_GUARDED_BY(out_lock_) = {};
  PF_OutFlags out_flags_on_entry_ ORVANEL_GUARDED_BY(out_lock_) = 0;
  PF_OutFlags2 out_flags2_on_entry_ ORVANEL_GUARDED_BY(out_lock_) = 0;
  const std::thread::id interface_thread_ = std::this_thread::get_id();
};

}  // namespace orvanel::host
