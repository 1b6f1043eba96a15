#include "orvanel/cli/render_run.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvanel/cli/effect_session.h"
#include "orvanel/cli/frame_io.h"
#include "orvanel/cli/frame_log.h"
#include "orvanel/cli/frame_names.h"
#include "orvanel/cli/frame_pipeline.h"
#include "orvanel/cli/input_limits.h"
#include "orvanel/cli/progress.h"
#include "orvanel/diagnostics/log.h"
#include "orvanel/platform/memory.h"
#include "orvanel/platform/thread.h"

namespace orvanel::cli {

std::atomic<bool> cancel_requested{false};

namespace {

namespace fs = std::filesystem;

// Which progress slot the effect's progress callback on this thread feeds.
thread_local int progress_slot = -1;

std::string shown(const fs::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

// An allocation that fails for the frames of an input is that input's
// fault: its size, with the depth and the frames in flight.
template <typename Step>
auto sized_for(const fs::path& file, Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw InputError("not enough memory for the frames of " + shown(file));
  }
}

std::unique_ptr<host::World> load_layer(const fs::path& file, host::Order order) {
  return sized_for(file, [&] {
    const MediaInfo info = probe_input(file);
    check_frames_memory(file, info.width, info.height,
                        frames_memory_bytes(info.width, info.height, host::Depth::eight, 1),
                        platform::physical_memory_bytes());
    auto source = open_source(file, info, RawFormat::argb8);
    // Decoded before the world is made, where this program decodes the file.
    if (!source->prepare()) throw InputError("cannot decode " + shown(file));
    auto world = std::make_unique<host::World>(info.width, info.height, host::Depth::eight,
                                               host::World::Layout{.order = order});
    const std::size_t size = static_cast<std::size_t>(info.width) * info.height * 4;
    if (order == host::Order::argb) {
      if (!source->next(world->row(0), size)) throw InputError("cannot decode " + shown(file));
    } else {
      std::vector<std::byte> raw(size);
      if (!source->next(raw)) throw InputError("cannot decode " + shown(file));
      raw_to_world(raw.data(), RawFormat::argb8, *world);
    }
    source->stop();
    return world;
  });
}

// The same 8-bit picture in another pixel order.
std::unique_ptr<host::World> in_order(const host::World& world, host::Order order) {
  auto copy = std::make_unique<host::World>(world.width(), world.height(), host::Depth::eight,
                                            host::World::Layout{.order = order});
  std::vector<std::byte> raw(static_cast<std::size_t>(world.width()) * world.height() * 4);
  world_to_raw(world, RawFormat::argb8, raw.data());
  raw_to_world(raw.data(), RawFormat::argb8, *copy);
  return copy;
}

// The progress of each frame in flight, summed for the display.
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
    display_.set_partial(sum);
  }

 private:
  std::mutex lock_;
  std::vector<double> fractions_;
  ProgressDisplay& display_;
};

// The label of the control a press acts on, as the effect registered it.
const char* press_label(Press::Param param) {
  switch (param) {
    case Press::Param::help:
      return kLabelHelp;
    case Press::Param::reconnect:
      return kLabelReconnect;
    case Press::Param::target:
      return kLabelTargetFace;
  }
  return "?";
}

// What a run renders, settled before anything is opened: the input's facts,
// the range of frames and how many of them are still missing.
struct RunPlan {
  MediaInfo info;
  OutputKind kind = OutputKind::video;
  FrameNames names;
  bool skip_existing = false;
  long first = 0;             // the first frame read
  std::optional<long> end;    // one past the last frame read; none: to the input's end
  std::optional<long> total;  // the frames to render, when known
  long skipped = 0;           // frames found written already

  // Whether the frame's file is there already and need not be rendered.
  bool exists(long frame) const {
    std::error_code error;
    return skip_existing && fs::exists(names.path(frame), error);
  }
};

RunPlan plan_run(const Options& options) {
  const MediaInfo info = sized_for(options.input, [&] { return probe_input(options.input); });
  const OutputKind kind = output_kind(options.output);
  RunPlan plan{
      .info = info,
      .kind = kind,
      .names = FrameNames(options.output, kind == OutputKind::folder, options.start_number),
      .skip_existing = options.skip_existing,
      .first = options.start,
      .end = kind == OutputKind::image ? std::optional<long>(options.start + 1) : options.end,
      .total = std::nullopt,
      .skipped = 0};
  // The frames there are to render: up to the range's end or the input's.
  std::optional<long> last = plan.end;
  if (info.frame_count) {
    if (options.start >= *info.frame_count) {
      throw InputError("the input has only " + std::to_string(*info.frame_count) + " frames");
    }
    last = std::min(plan.end.value_or(*info.frame_count), *info.frame_count);
  }

  // Frames whose files are there already are not rendered again; the range
  // read shrinks to the first and last missing ones, so that a chunk run
  // again after it was killed starts where it was killed.
  while ((!last || plan.first < *last) && plan.exists(plan.first)) ++plan.first, ++plan.skipped;
  if (last) {
    while (*last > plan.first && plan.exists(*last - 1)) --*last, ++plan.skipped;
    if (plan.end) plan.end = *last;
    plan.total = 0;
    for (long frame = plan.first; frame < *last; ++frame) *plan.total += plan.exists(frame) ? 0 : 1;
  }
  check_frames_memory(options.input, info.width, info.height,
                      frames_memory_bytes(info.width, info.height, options.depth,
                                          worlds_held(options.threads, plan.total)),
                      platform::physical_memory_bytes());
  return plan;
}

SinkSettings sink_settings(const Options& options, const RunPlan& plan) {
  SinkSettings settings;
  settings.first_number = options.start_number;
  if (options.audio) settings.audio_from = options.input;
  settings.first_frame = plan.first;
  settings.frame_count = plan.total;
  return settings;
}

// One run, opened: the effect's instance, the input and output, and the
// frames in flight between them. The members are made in the order the host
// opens them and taken down in reverse, the frames in flight first.
class ClipRender {
 public:
  ClipRender(const LoadedModule& module, const Options& options, RunPlan plan)
      : options_(options),
        plan_(std::move(plan)),
        // The layer is read before the effect is set up: a file that cannot
        // be read costs no session. Its order follows once the effect has
        // said which formats it takes.
        target_(options.target ? load_layer(*options.target, host::Order::argb) : nullptr),
        session_(module, options, plan_.info),
        host_(session_.host()),
        // Premiere hands worlds in the first of the effect's formats it has.
        order_(host_.pixel_order(options.depth)),
        layer_order_(host_.pixel_order(host::Depth::eight)),
        target_index_(open_instance()),
        format_(raw_format_for(options.depth)),
        source_(open_source(options.input, plan_.info, format_, plan_.first)),
        sink_(options.output, plan_.kind, plan_.info, format_, sink_settings(options, plan_)),
        display_(plan_.total, !options.quiet),
        slots_(options.threads, display_),
        frame_log_(diagnostics::log_file_path(diagnostics::kEffectLogName)),
        run_started_(std::chrono::steady_clock::now()),
        // Inputs: every frame in flight and a few read ahead. Outputs: as
        // many as the frames in flight, those waiting for an earlier frame
        // and those the writer has queued need (worlds_held counts them all).
        inputs_(plan_.info.width, plan_.info.height, options.depth,
                static_cast<std::size_t>(options.threads + kReadAhead), order_),
        outputs_(plan_.info.width, plan_.info.height, options.depth, 0, order_),
        reader_(*source_, format_, inputs_, plan_.first, plan_.end, summary_.timing.input),
        writer_(sink_, format_, outputs_, static_cast<std::size_t>(kWriteBehind),
                summary_.timing.output),
        pipeline_(
            options.threads,
            [this](long frame, host::World& input, host::World& output, int slot) {
              return render_frame(frame, input, output, slot);
            },
            [this](std::unique_ptr<host::World> input) { inputs_.give_back(std::move(input)); },
            [this](FrameJob&& job) { collect(std::move(job)); }) {
    host_.set_abort([] { return cancel_requested.load() ? PF_Interrupt_CANCEL : PF_Err_NONE; });
    host_.set_progress([this](A_long current, A_long all) {
      if (all > 0) {
        slots_.set(progress_slot, static_cast<double>(current) / static_cast<double>(all));
      }
      return PF_Err_NONE;
    });
  }

  // Reads the frames and hands each missing one to the frames in flight,
  // pressing parameters where the command line asks, until the input ends or
  // cancel is asked for.
  void frame_loop() {
    while (!cancel_requested.load()) {
      std::optional<InputFrame> input = sized_for(options_.input, [&] { return reader_.next(); });
      if (!input) break;
      any_read_ = true;
      const long frame = input->frame;
      if (plan_.exists(frame)) {
        inputs_.give_back(std::move(input->world));
        ++plan_.skipped;
        continue;
      }
      press_before(frame);
      FrameJob job;
      job.frame = frame;
      job.input = std::move(input->world);
      job.output = sized_for(options_.input, [&] { return outputs_.take(); });
      pipeline_.submit(std::move(job));
    }
  }

  // Waits for the frames in flight, closes the input and the output, and
  // reports what the run did.
  RunSummary finish() {
    pipeline_.drain();
    writer_.flush();
    reader_.stop();
    if (!any_read_ && !cancel_requested.load() && (!plan_.end || plan_.first < *plan_.end)) {
      throw InputError("the input has no frame " + std::to_string(plan_.first));
    }
    source_->stop();
    display_.finish();
    // What a real host would have refused or suffered from the effect.
    for (const std::string& fault : host_.faults()) {
      std::fprintf(stderr, "orvanel-render: the effect broke a habit of the host: %s\n",
                   fault.c_str());
    }
    summary_.interrupted = cancel_requested.load();
    summary_.frames_written = sink_.frames_written();
    summary_.frames_skipped = plan_.skipped;
    summary_.frames_per_second = display_.frames_per_second();
    if (summary_.frames_written > 0 || !summary_.interrupted) {
      ScopedTimer timer(summary_.timing.output);
      sink_.finish();
    }
    summary_.timing.wall = std::chrono::steady_clock::now() - run_started_;
    return std::move(summary_);
  }

 private:
  int open_instance() {
    if (target_ && layer_order_ != target_->order()) target_ = in_order(*target_, layer_order_);
    session_.open_instance(options_, target_.get());
    return session_.param_index(kLabelTargetFace);
  }

  // Runs on the frame's own thread.
  FrameResult render_frame(long frame, host::World& input, host::World& output, int slot) {
    progress_slot = slot;
    slots_.set(slot, 0.0);
    FrameResult result;
    const std::uint64_t thread_id = platform::current_thread_id();
    frame_log_.begin(thread_id);
    {
      ScopedTimer timer(result.render);
      // Premiere sends no SmartFX commands.
      result.err = options_.classic || options_.premiere
                       ? host_.render(session_.instance(), input, output, frame)
                       : host_.smart_render(session_.instance(), input, output, frame);
    }
    result.errors = frame_log_.end(thread_id);
    slots_.set(slot, 0.0);
    return result;
  }

  // Runs on the thread that reads, in frame order.
  void collect(FrameJob&& job) {
    host_.clear_records();
    // A frame that ended while cancel was reported went through the effect's
    // cancel path and holds nothing worth keeping.
    if (cancel_requested.load()) {
      outputs_.give_back(std::move(job.output));
      return;
    }
    const FrameResult& result = job.result;
    if (result.err != PF_Err_NONE) {
      throw EffectError("the effect failed frame " + std::to_string(job.frame) + " with code " +
                        std::to_string(result.err));
    }
    if (!result.errors.empty()) {
      summary_.panels.push_back({job.frame, result.errors.front()});
    } else if (session_.reconnect_visible()) {
      // Reconnect shows once a start of the engine has failed; a frame
      // without errors of its own then skipped the engine. Asked here, on
      // the interface thread, as the hosts ask.
      summary_.panels.push_back(
          {job.frame, "the engine was skipped: an earlier start of it failed (Reconnect shown)"});
    }
    summary_.timing.frames.push_back(
        {job.frame, result.render, std::chrono::steady_clock::now() - run_started_});
    writer_.write(job.frame, std::move(job.output));
    display_.frame_done(job.frame);
  }

  // The command line's presses before this frame, once the frames in flight
  // have finished.
  void press_before(long frame) {
    const long relative = frame - options_.start;
    bool pressed = false;
    for (const Press& press : options_.presses) {
      if (press.before_frame != relative) continue;
      if (!pressed) pipeline_.drain();
      pressed = true;
      if (press.param == Press::Param::target && !press.new_target.empty()) {
        later_targets_.push_back(load_layer(press.new_target, layer_order_));
        session_.instance().set_layer(target_index_, later_targets_.back().get());
      }
      host_.user_changed_param(session_.instance(), session_.param_index(press_label(press.param)));
      const bool shown = session_.reconnect_visible();
      std::printf("pressed %s before frame %ld: Reconnect button %s\n", press_label(press.param),
                  frame, shown ? "shown" : "hidden");
      std::fflush(stdout);
    }
  }

  const Options& options_;
  RunPlan plan_;
  std::unique_ptr<host::World> target_;
  std::vector<std::unique_ptr<host::World>> later_targets_;
  EffectSession session_;
  host::SubstituteHost& host_;
  const host::Order order_;
  const host::Order layer_order_;
  const int target_index_;
  const RawFormat format_;
  std::unique_ptr<FrameSource> source_;
  FrameSink sink_;
  ProgressDisplay display_;
  ProgressSlots slots_;
  FrameLog frame_log_;
  RunSummary summary_;
  const std::chrono::steady_clock::time_point run_started_;
  WorldPool inputs_;
  WorldPool outputs_;
  FrameReader reader_;
  FrameWriter writer_;
  FramePipeline pipeline_;
  bool any_read_ = false;
};

}  // namespace

std::string about_text(const LoadedModule& module, const Options& options) {
  EffectSession session(module, options, MediaInfo{});
  check(session.host().about(), "ABOUT");
  std::string text = session.host().last_out().return_msg;
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  return text;
}

RunSummary render_clip(const LoadedModule& module, const Options& options) {
  ClipRender run(module, options, plan_run(options));
  run.frame_loop();
  return run.finish();
}

}  // namespace orvanel::cli
