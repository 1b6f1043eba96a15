#include "frame_pipeline.h"

#include <algorithm>

namespace orvanel::cli {

FramePipeline::FramePipeline(int frames_in_flight, Render render, Collect collect)
    : limit_(static_cast<std::size_t>(std::max(1, frames_in_flight))),
      render_(std::move(render)),
      collect_(std::move(collect)) {
  // Handed out from the back: the first frame gets slot 0.
  for (int slot = static_cast<int>(limit_) - 1; slot >= 0; --slot) free_slots_.push_back(slot);
}

FramePipeline::~FramePipeline() {
  // The render functions use what the caller owns: none may outlive it.
  for (auto& running : running_) {
    if (running.result.valid()) running.result.wait();
  }
}

void FramePipeline::submit(FrameJob job) {
  Running running;
  running.job = std::move(job);
  running.slot = free_slots_.back();
  free_slots_.pop_back();
  // The worlds stay where they are while the job itself moves.
  host::World* input = running.job.input.get();
  host::World* output = running.job.output.get();
  running.result = std::async(
      std::launch::async, [this, frame = running.job.frame, input, output, slot = running.slot] {
        return render_(frame, *input, *output, slot);
      });
  running_.push_back(std::move(running));
  while (running_.size() >= limit_) collect_oldest();
}

void FramePipeline::drain() {
  while (!running_.empty()) collect_oldest();
}

void FramePipeline::collect_oldest() {
  Running running = std::move(running_.front());
  running_.pop_front();
  free_slots_.push_back(running.slot);
  running.job.result = running.result.get();
  collect_(std::move(running.job));
}

}  // namespace orvanel::cli
