#include "orvanel/cli/render_run.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "orvanel/cli/effect_session.h"
#include "orvanel/cli/frame_io.h"
#include "orvanel/cli/frame_log.h"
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
  const MediaInfo info = sized_for(options.input, [&] { return probe_input(options.input); });
  const OutputKind kind = output_kind(options.output);
  std::optional<long> end = options.end;
  if (kind == OutputKind::image) end = options.start + 1;
  // The frames there are to render: up to the range's end or the input's.
  std::optional<long> last = end;
  if (info.frame_count) {
    if (options.start >= *info.frame_count) {
      throw InputError("the input has only " + std::to_string(*info.frame_count) + " frames");
    }
    last = std::min(end.value_or(*info.frame_count), *info.frame_count);
  }

  // Frames whose files are there already are not rendered again; the range
  // read shrinks to the first and last missing ones, so that a chunk run
  // again after it was killed starts where it was killed.
  const FrameNames names(options.output, kind == OutputKind::folder, options.start_number);
  auto exists = [&](long frame) {
    std::error_code error;
    return options.skip_existing && fs::exists(names.path(frame), error);
  };
  long first = options.start;
  long skipped = 0;
  while ((!last || first < *last) && exists(first)) ++first, ++skipped;
  if (last) {
    while (*last > first && exists(*last - 1)) --*last, ++skipped;
    if (end) end = *last;
  }
  std::optional<long> total;
  if (last) {
    total = 0;
    for (long frame = first; frame < *last; ++frame) *total += exists(frame) ? 0 : 1;
  }
  check_frames_memory(options.input, info.width, info.height,
                      frames_memory_bytes(info.width, info.height, options.depth,
                                          worlds_held(options.threads, total)),
                      platform::physical_memory_bytes());

  // The layer is read before the effect is set up: a file that cannot be
  // read costs no session. Its order follows once the effect has said which
  // formats it takes.
  std::unique_ptr<host::World> target;
  if (options.target) target = load_layer(*options.target, host::Order::argb);
  std::vector<std::unique_ptr<host::World>> later_targets;

  EffectSession session(module, options, info);
  host::SubstituteHost& host = session.host();
  // Premiere hands worlds in the first of the effect's formats it has.
  const host::Order order = host.pixel_order(options.depth);
  const host::Order layer_order = host.pixel_order(host::Depth::eight);
  if (target && layer_order != target->order()) target = in_order(*target, layer_order);
  session.open_instance(options, target.get());
  const int target_index = session.param_index(kLabelTargetFace);

  const RawFormat format = raw_format_for(options.depth);
  auto source = open_source(options.input, info, format, first);
  SinkSettings sink_settings;
  sink_settings.first_number = options.start_number;
  if (options.audio) sink_settings.audio_from = options.input;
  sink_settings.first_frame = first;
  sink_settings.frame_count = total;
  FrameSink sink(options.output, kind, info, format, sink_settings);

  ProgressDisplay display(total, !options.quiet);
  ProgressSlots slots(options.threads, display);
  host.set_abort([] { return cancel_requested.load() ? PF_Interrupt_CANCEL : PF_Err_NONE; });
  host.set_progress([&slots](A_long current, A_long all) {
    if (all > 0) slots.set(progress_slot, static_cast<double>(current) / static_cast<double>(all));
    return PF_Err_NONE;
  });

  FrameLog frame_log(diagnostics::log_file_path(diagnostics::kEffectLogName));
  RunSummary summary;
  RunTiming& timing = summary.timing;
  const auto run_started = std::chrono::steady_clock::now();

  // Inputs: every frame in flight and a few read ahead. Outputs: as many as
  // the frames in flight, those waiting for an earlier frame and those the
  // writer has queued need (worlds_held counts them all).
  WorldPool inputs(info.width, info.height, options.depth,
                   static_cast<std::size_t>(options.threads + kReadAhead), order);
  WorldPool outputs(info.width, info.height, options.depth, 0, order);
  FrameReader reader(*source, format, inputs, first, end, timing.input);
  FrameWriter writer(sink, format, outputs, static_cast<std::size_t>(kWriteBehind), timing.output);

  auto render = [&](long frame, host::World& input, host::World& output, int slot) {
    progress_slot = slot;
    slots.set(slot, 0.0);
    FrameResult result;
    const std::uint64_t thread_id = platform::current_thread_id();
    frame_log.begin(thread_id);
    {
      ScopedTimer timer(result.render);
      // Premiere sends no SmartFX commands.
      result.err = options.classic || options.premiere
                       ? host.render(session.instance(), input, output, frame)
                       : host.smart_render(session.instance(), input, output, frame);
    }
    result.errors = frame_log.end(thread_id);
    slots.set(slot, 0.0);
    return result;
  };
  auto release = [&inputs](std::unique_ptr<host::World> input) {
    inputs.give_back(std::move(input));
  };
  auto collect = [&](FrameJob&& job) {
    host.clear_records();
    // A frame that ended while cancel was reported went through the effect's
    // cancel path and holds nothing worth keeping.
    if (cancel_requested.load()) {
      outputs.give_back(std::move(job.output));
      return;
    }
    const FrameResult& result = job.result;
    if (result.err != PF_Err_NONE) {
      throw EffectError("the effect failed frame " + std::to_string(job.frame) + " with code " +
                        std::to_string(result.err));
    }
    if (!result.errors.empty()) {
      summary.panels.push_back({job.frame, result.errors.front()});
    } else if (session.reconnect_visible()) {
      // Reconnect shows once a start of the engine has failed; a frame
      // without errors of its own then skipped the engine. Asked here, on
      // the interface thread, as the hosts ask.
      summary.panels.push_back(
          {job.frame, "the engine was skipped: an earlier start of it failed (Reconnect shown)"});
    }
    timing.frames.push_back(
        {job.frame, result.render, std::chrono::steady_clock::now() - run_started});
    writer.write(job.frame, std::move(job.output));
    display.frame_done(job.frame);
  };
  FramePipeline pipeline(options.threads, render, release, collect);

  bool any_read = false;
  while (true) {
    if (cancel_requested.load()) break;
    std::optional<InputFrame> input = sized_for(options.input, [&] { return reader.next(); });
    if (!input) break;
    any_read = true;
    const long frame = input->frame;
    if (exists(frame)) {
      inputs.give_back(std::move(input->world));
      ++skipped;
      continue;
    }
    const long relative = frame - options.start;
    bool pressed = false;
    for (const Press& press : options.presses) {
      if (press.before_frame != relative) continue;
      if (!pressed) pipeline.drain();
      pressed = true;
      if (press.param == Press::Param::target && !press.new_target.empty()) {
        later_targets.push_back(load_layer(press.new_target, layer_order));
        session.instance().set_layer(target_index, later_targets.back().get());
      }
      host.user_changed_param(session.instance(), session.param_index(press_label(press.param)));
      const bool shown = session.reconnect_visible();
      std::printf("pressed %s before frame %ld: Reconnect button %s\n", press_label(press.param),
                  frame, shown ? "shown" : "hidden");
      std::fflush(stdout);
    }
    FrameJob job;
    job.frame = input->frame;
    job.input = std::move(input->world);
    job.output = sized_for(options.input, [&] { return outputs.take(); });
    pipeline.submit(std::move(job));
  }
  pipeline.drain();
  writer.flush();
  reader.stop();
  if (!any_read && !cancel_requested.load() && (!end || first < *end)) {
    throw InputError("the input has no frame " + std::to_string(first));
  }
  source->stop();
  display.finish();
  // What a real host would have refused or suffered from the effect.
  for (const std::string& fault : host.faults()) {
    std::fprintf(stderr, "orvanel-render: the effect broke a habit of the host: %s\n",
                 fault.c_str());
  }
  summary.interrupted = cancel_requested.load();
  summary.frames_written = sink.frames_written();
  summary.frames_skipped = skipped;
  summary.frames_per_second = display.frames_per_second();
  if (summary.frames_written > 0 || !summary.interrupted) {
    ScopedTimer timer(timing.output);
    sink.finish();
  }
  timing.wall = std::chrono::steady_clock::now() - run_started;
  return summary;
}

}  // namespace orvanel::cli
