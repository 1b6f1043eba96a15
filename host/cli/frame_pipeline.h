#pragma once

// The frames in flight: each frame renders on a thread of its own, at most a
// fixed number at once, and finished frames are handed back in frame order.
// Every frame in flight has a slot number of its own (0 to N-1), which the
// render function can use to report its progress.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "orvanel/host/world.h"
#include "run_timing.h"

namespace orvanel::cli {

struct FrameResult {
  PF_Err err = PF_Err_NONE;
  std::vector<std::string> errors;  // the effect's error lines for this frame
  bool skipped_engine = false;
  Milliseconds render{};
};

struct FrameJob {
  long frame = 0;
  std::unique_ptr<host::World> input;
  std::unique_ptr<host::World> output;
  FrameResult result;
};

class FramePipeline {
 public:
  // Renders the frame's output from its input; runs on the frame's own
  // thread.
  using Render =
      std::function<FrameResult(long frame, host::World& input, host::World& output, int slot)>;
  // Takes a finished frame; runs on the thread that calls submit or drain, in
  // frame order. An exception it throws leaves submit or drain.
  using Collect = std::function<void(FrameJob&& job)>;

  FramePipeline(int frames_in_flight, Render render, Collect collect);
  // Waits for the frames still in flight without collecting them.
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Starts rendering the frame; then, while the limit of frames in flight is
  // reached, waits for the oldest and collects it.
  void submit(FrameJob job);
  // Waits for every frame in flight and collects them in order.
  void drain();

 private:
  struct Running {
    FrameJob job;
    int slot = 0;
    std::future<FrameResult> result;
  };

  void collect_oldest();

  const std::size_t limit_;
  Render render_;
  Collect collect_;
  std::deque<Running> running_;
  std::vector<int> free_slots_;
};

}  // namespace orvanel::cli
