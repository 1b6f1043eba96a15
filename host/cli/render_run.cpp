/*
 * Renders a clip by driving the effect as a host would. The calling thread decodes each frame,
 * starts its render on a thread of its own and collects the oldest render first, so frames are
 * written in clip order however the renders finish. Session brackets the work with the setup and
 * setdown commands, and the render threads share it. At most options.threads frames are in flight,
 * each holding a progress slot. A cancel request stops new frames, and frames collected after it
 * are dropped.
 */
#include "render_run.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>

#include "frame_log.h"
#include "orvanel/diagnostics/log.h"
#include "orvanel/host/substitute_host.h"
#include "progress.h"

namespace orvanel::cli {

std::atomic<bool> cancel_requested{false};

namespace {

namespace fs = std::filesystem;

constexpr int kParamReconnect = 2;
constexpr int kParamTarget = 5;
constexpr const char* kEffectLogName = "Orvanel_Adobe.log";

// Which progress slot the effect's progress callback on this thread feeds.
thread_local int progress_slot = -1;

// A rate of "30000/1001" gives time_scale 30000 and time_step 1001, so one frame lasts 1001/30000
// s; "25" has no slash and gives 25 and 1. Text that does not parse, or a figure that is not
// positive, leaves the defaults of HostOptions.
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

// Decodes just the first frame of the file, at 8 bits whatever depth the clip renders in. The
// caller owns the world and must keep it alive while an instance has it as a layer.
std::unique_ptr<host::World> load_layer(const fs::path& file) {
  const MediaInfo info = probe_input(file);
  auto source = open_source(file, info, RawFormat::rgba8);
  std::vector<std::byte> raw(static_cast<std::size_t>(info.width) * info.height * 4);
  if (!source->next(raw)) throw InputError("cannot decode " + file.string());
  source->stop();
  auto world = std::make_unique<host::World>(info.width, info.height, host::Depth::eight);
  raw_to_world(raw.data(), RawFormat::rgba8, *world);
  return world;
}

void check(PF_Err err, const char* command) {
  if (err != PF_Err_NONE) {
    throw EffectError(std::string("the effect failed ") + command + " with code " +
                      std::to_string(err));
  }
}

// Pairs the setup commands with their setdowns. The constructor leaves the effect after
// GLOBAL_SETUP with a matching PiPL, and open_instance adds the one instance that the frames
// share. instance() may be called only after open_instance, since it dereferences the pointer.
class Session {
 public:
  Session(const LoadedModule& module, const Options& options, const MediaInfo& info)
      : host_(module.entry_point, host_options(options, info)) {
    check(host_.global_setup(), "GLOBAL_SETUP");
    const auto mismatches = host::pipl_mismatches(module.pipl, host_.last_out());
    if (!mismatches.empty()) {
      // The destructor does not run when the constructor throws, so GLOBAL_SETDOWN has to be sent
      // by hand here.
      host_.global_setdown();
      std::string text = "the PiPL of " + module.path.string() + " does not match the module:";
      for (const auto& line : mismatches) text += "\n  " + line;
      throw PiplError(text);
    }
  }
  ~Session() {
    // The sequence is closed before the global setdown. instance_ is null if no instance was
    // opened, as in about_text, and then only GLOBAL_SETDOWN is sent.
    if (instance_ != nullptr) host_.send(PF_Cmd_SEQUENCE_SETDOWN, instance_);
    host_.global_setdown();
  }

  host::SubstituteHost& host() { return host_; }
  host::EffectInstance& instance() { return *instance_; }

  void open_instance(const Options& options, host::World* target) {
    check(host_.params_setup(), "PARAMS_SETUP");
    instance_ = &host_.new_instance();
    instance_->param(4).u.pd.value = options.model;
    instance_->param(6).u.pd.value = options.face_mode;
    instance_->param(7).u.pd.value = options.show;
    instance_->set_layer(kParamTarget, target);
    check(host_.sequence_setup(*instance_), "SEQUENCE_SETUP");
    reconnect_visible();
  }

  // Sends UPDATE_PARAMS_UI and tells whether the Reconnect button is shown.
  bool reconnect_visible() {
    // Render threads call this before and after their frame, so the lock keeps one
    // UPDATE_PARAMS_UI and the reading of its flags together.
    std::lock_guard guard(ui_lock_);
    host_.update_params_ui(*instance_);
    return (instance_->param(kParamReconnect).ui_flags & PF_PUI_INVISIBLE) == 0;
  }

 private:
  host::SubstituteHost host_;
  host::EffectInstance* instance_ = nullptr;
  std::mutex ui_lock_;
};

struct FrameResult {
  PF_Err err = PF_Err_NONE;
  std::vector<std::string> errors;
  bool skipped_engine = false;
  Milliseconds render{};
};

// The order of the members matters: result is destroyed first, and a future from std::async waits
// for its task, so the worlds outlive the render that uses them even when an exception unwinds the
// queue.
struct Job {
  long frame = 0;
  std::unique_ptr<host::World> input;
  std::unique_ptr<host::World> output;
  std::future<FrameResult> result;
};

// Sums the unfinished frames for the display: slots at 0.5, 0.25 and 0 give 0.75 of a frame. Any
// render thread may call set().
class ProgressSlots {
 public:
  ProgressSlots(int count, ProgressDisplay& display)
      : fractions_(static_cast<std::size_t>(count), 0.0), display_(display) {}
  void set(int slot, double fraction) {
    double sum = 0;
    {
      std::lock_guard guard(lock_);
      if (slot < 0 || static_cast<std::size_t>(slot) >= fractions_.size()) return;
      fractions_[static_cast<std::size_t>(slot)] = fraction;
      for (double f : fractions_) sum += f;
    }
    // Called after lock_ is released, so drawing does not hold up the other render threads.
    display_.set_partial(sum);
  }

 private:
  std::mutex lock_;
  std::vector<double> fractions_;
  ProgressDisplay& display_;
};

const char* press_name(Press::Param param) {
  switch (param) {
    case Press::Param::help:
      return "Help / Contact";
    case Press::Param::reconnect:
      return "Reconnect";
    case Press::Param::target:
      return "Target Face";
  }
  return "?";
}

}  // namespace

std::string about_text(const LoadedModule& module, const Options& options) {
  Session session(module, options, MediaInfo{});
  check(session.host().about(), "ABOUT");
  // Copied into a string of its own, because the session and its out data are gone after the
  // return.
  std::string text = session.host().last_out().return_msg;
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  return text;
}

RunSummary render_clip(const LoadedModule& module, const Options& options) {
  const MediaInfo info = probe_input(options.input);
  // Declared before session, as are later_targets, so that the layers are destroyed after it: the
  // instance is handed raw pointers to them.
  std::unique_ptr<host::World> target;
  if (options.target) target = load_layer(*options.target);
  std::vector<std::unique_ptr<host::World>> later_targets;

  const OutputKind kind = output_kind(options.output);
  std::optional<long> end = options.end;
  // An image holds one frame, so this replaces any end given in the options.
  if (kind == OutputKind::image) end = options.start + 1;
  // With 100 frames in the clip, start 10 and end 50 the total is 40; a start past the clip's end
  // gives 0. It stays unset when neither the clip's length nor an end is known.
  std::optional<long> total;
  if (info.frame_count)
    total =
        std::max(0L, std::min(end.value_or(*info.frame_count), *info.frame_count) - options.start);
  else if (end)
    total = *end - options.start;

  Session session(module, options, info);
  session.open_instance(options, target.get());
  host::SubstituteHost& host = session.host();

  const RawFormat format = raw_format_for(options.depth);
  const std::size_t frame_bytes =
      static_cast<std::size_t>(info.width) * info.height * raw_bytes_per_pixel(format);
  auto source = open_source(options.input, info, format);
  // One buffer serves both decoding and encoding. That works because both happen on this thread,
  // and each use has finished with the bytes before the next one begins.
  std::vector<std::byte> raw(frame_bytes);
  // Leading frames are decoded and thrown away. This comes before the sink is made, so an input
  // that is too short fails before the output is opened: start 5 on a 3-frame clip reports 3
  // frames.
  for (long skipped = 0; skipped < options.start; ++skipped) {
    if (!source->next(raw))
      throw InputError("the input has only " + std::to_string(skipped) + " frames");
  }
  FrameSink sink(options.output, kind, info, format);

  ProgressDisplay display(total, !options.quiet);
  ProgressSlots slots(options.threads, display);
  host.set_abort([] { return cancel_requested.load() ? PF_Interrupt_CANCEL : PF_Err_NONE; });
  host.set_progress([&slots](A_long current, A_long all) {
    if (all > 0) slots.set(progress_slot, static_cast<double>(current) / static_cast<double>(all));
    return PF_Err_NONE;
  });

  FrameLog frame_log(diagnostics::log_folder() / kEffectLogName);
  RunSummary summary;
  RunTiming& timing = summary.timing;
  // Taken after the effect's setup and the skipped frames, so neither counts in the wall time.
  const auto run_started = std::chrono::steady_clock::now();
  std::deque<Job> in_flight;
  std::vector<int> free_slots;
  // Filled downwards so that slot 0 is handed out first.
  for (int i = options.threads - 1; i >= 0; --i) free_slots.push_back(i);
  std::map<long, int> slot_of_frame;

  auto collect_front = [&] {
    Job job = std::move(in_flight.front());
    // Popped before get(), so that in_flight holds only futures that are still valid if something
    // below throws and the handler at the end waits on the rest.
    in_flight.pop_front();
    const FrameResult result = job.result.get();
    free_slots.push_back(slot_of_frame[job.frame]);
    slot_of_frame.erase(job.frame);
    host.clear_records();
    // A frame that ended while cancel was reported went through the effect's
    // cancel path and holds nothing worth keeping.
    if (cancel_requested.load()) return;
    if (result.err != PF_Err_NONE) {
      throw EffectError("the effect failed frame " + std::to_string(job.frame) + " with code " +
                        std::to_string(result.err));
    }
    // A frame with logged errors is noted with the first of them and still written like the
    // others.
    if (!result.errors.empty()) {
      summary.panels.push_back({job.frame, result.errors.front()});
    } else if (result.skipped_engine) {
      summary.panels.push_back(
          {job.frame, "the engine was skipped: an earlier start of it failed (Reconnect shown)"});
    }
    timing.frames.push_back({job.frame, result.render});
    {
      ScopedTimer timer(timing.output);
      world_to_raw(*job.output, format, raw.data());
      sink.write(raw);
    }
    display.frame_done(job.frame);
  };
  auto drain = [&] {
    while (!in_flight.empty()) collect_front();
  };

  long frame = options.start;
  for (; !end || frame < *end; ++frame) {
    if (cancel_requested.load()) break;
    // Presses count from the first rendered frame: with start 100, before_frame 2 means before
    // frame 102.
    const long relative = frame - options.start;
    bool pressed = false;
    for (const Press& press : options.presses) {
      if (press.before_frame != relative) continue;
      // Frames in flight must finish before a parameter changes, or they could render with the new
      // value. One drain is enough for several presses before the same frame.
      if (!pressed) drain();
      pressed = true;
      if (press.param == Press::Param::target && !press.new_target.empty()) {
        later_targets.push_back(load_layer(press.new_target));
        session.instance().set_layer(kParamTarget, later_targets.back().get());
      }
      // The values of Press::Param are used directly as parameter indexes.
      host.user_changed_param(session.instance(), static_cast<int>(press.param));
      const bool shown = session.reconnect_visible();
      std::printf("pressed %s before frame %ld: Reconnect button %s\n", press_name(press.param),
                  frame, shown ? "shown" : "hidden");
      std::fflush(stdout);
    }
    Job job;
    {
      ScopedTimer timer(timing.input);
      if (!source->next(raw)) break;
      job.frame = frame;
      job.input = std::make_unique<host::World>(info.width, info.height, options.depth);
      job.output = std::make_unique<host::World>(info.width, info.height, options.depth);
      raw_to_world(raw.data(), format, *job.input);
    }
    // A slot is always free here: with 3 threads, the third job pushed makes the loop collect one,
    // which leaves 2 in flight. This needs options.threads to be at least 1.
    const int slot = free_slots.back();
    free_slots.pop_back();
    slot_of_frame[frame] = slot;
    slots.set(slot, 0.0);
    host::World* input = job.input.get();
    host::World* output = job.output.get();
    // The worlds are passed as plain pointers because job itself is moved into the queue, while
    // the worlds stay where they are on the heap. frame is copied because the loop goes on
    // counting.
    job.result = std::async(std::launch::async, [&, input, output, slot, frame] {
      progress_slot = slot;
      FrameResult result;
      const std::uint64_t thread_id = current_thread_id();
      const bool shown_before = session.reconnect_visible();
      frame_log.begin(thread_id);
      {
        ScopedTimer timer(result.render);
        result.err = options.classic
                         ? host.render(session.instance(), *input, *output, frame)
                         : host.smart_render(session.instance(), *input, *output, frame);
      }
      result.errors = frame_log.end(thread_id);
      // The button must have been shown before the frame as well, so a frame during which it first
      // appears is not counted as skipped.
      result.skipped_engine = shown_before && session.reconnect_visible();
      // Clears the fraction, so that the frame is not counted twice once frame_done adds it as a
      // whole.
      slots.set(slot, 0.0);
      return result;
    });
    in_flight.push_back(std::move(job));
    if (static_cast<int>(in_flight.size()) >= options.threads) collect_front();
  }
  try {
    drain();
  } catch (...) {
    // Frames still in flight use the session: wait for them before leaving.
    for (auto& job : in_flight) job.result.wait();
    throw;
  }
  source->stop();
  display.finish();
  summary.interrupted = cancel_requested.load();
  summary.frames_written = sink.frames_written();
  summary.frames_per_second = display.frames_per_second();
  // The output is left unfinished only when the run was cancelled before any frame was written.
  if (summary.frames_written > 0 || !summary.interrupted) {
    ScopedTimer timer(timing.output);
    sink.finish();
  }
  timing.wall = std::chrono::steady_clock::now() - run_started;
  return summary;
}

}  // namespace orvanel::cli
