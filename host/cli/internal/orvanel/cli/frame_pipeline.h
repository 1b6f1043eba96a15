#pragma once

// The frames in flight: each frame renders on a thread of its own, at most a
// fixed number at once. A frame that ends frees its place for the next one at
// once, whichever frame it is; finished frames are handed back in frame order.
// Every frame in flight has a slot number of its own (0 to N-1), which the
// render function can use to report its progress.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvanel/cli/run_timing.h"
#include "orvanel/host/world.h"

namespace orvanel::cli {

struct FrameResult {
  PF_Err err = PF_Err_NONE;
  std::vector<std::string> errors;  // the effect's error lines for this frame
  Milliseconds render{};
};

struct FrameJob {
  long frame = 0;
  std::unique_ptr<host::World> input;  // null once the frame has rendered
  std::unique_ptr<host::World> output;
  FrameResult result;
};

class FramePipeline {
 public:
  // Renders the frame's output from its input; runs on the frame's own
  // thread.
  using Render =
      std::function<FrameResult(long frame, host::World& input, host::World& output, int slot)>;
  // Takes the input world as soon as the frame has rendered; runs on the
  // frame's own thread.
  using Release = std::function<void(std::unique_ptr<host::World> input)>;
  // Takes a finished frame; runs on the thread that calls submit or drain, in
  // frame order. An exception it throws leaves submit or drain.
  using Collect = std::function<void(FrameJob&& job)>;

  FramePipeline(int frames_in_flight, Render render, Release release, Collect collect);
  // Waits for the frames still in flight without collecting them.
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Starts rendering the frame as soon as fewer than the limit of frames
  // are rendering, collecting finished frames meanwhile. Frames that wait
  // for an earlier one to finish count towards a second limit, twice the
  // first, so that one slow frame cannot make the queue grow without end.
  void submit(FrameJob job);
  // Waits for every frame in flight and collects them in order.
  void drain();

 private:
  struct Entry {
    FrameJob job;
    int slot = 0;
    bool finished = false;
    std::future<FrameResult> result;
  };

  // Collects the finished frames at the front; `guard` holds lock_.
  void collect_finished(std::unique_lock<std::mutex>& guard);

  const std::size_t limit_;
  Render render_;
  Release release_;
  Collect collect_;
  std::mutex lock_;
  std::condition_variable finished_;
  std::deque<std::unique_ptr<Entry>> entries_;  // in frame order
  std::size_t rendering_ = 0;
  std::vector<int> free_slots_;
};

}  // namespace orvanel::cli
