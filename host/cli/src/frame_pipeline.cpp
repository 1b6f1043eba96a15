/*
 * Renders several frames at once and hands the results on in the order they were submitted. submit
 * starts a thread for the job and, before that, passes finished entries from the front of the
 * queue to collect_, on the caller's thread; drain does so until the queue is empty. The lock
 * guards the queue, the free slots and the count of running renders.
 */
#include "orvanel/cli/frame_pipeline.h"

#include <algorithm>

namespace orvanel::cli {

FramePipeline::FramePipeline(int frames_in_flight, Render render, Release release, Collect collect)
    : limit_(static_cast<std::size_t>(std::max(1, frames_in_flight))),
      render_(std::move(render)),
      release_(std::move(release)),
      collect_(std::move(collect)) {
  // Handed out from the back: the first frame gets slot 0.
  for (int slot = static_cast<int>(limit_) - 1; slot >= 0; --slot) free_slots_.push_back(slot);
}

FramePipeline::~FramePipeline() {
  // The render functions use what the caller owns: none may outlive it.
  for (auto& entry : entries_) {
    if (entry->result.valid()) entry->result.wait();
  }
}

void FramePipeline::submit(FrameJob job) {
  std::unique_lock guard(lock_);
  collect_finished(guard);
  // The first bound leaves a free slot for the new frame. The second limits the finished frames
  // that pile up behind a slow one at the front.
  while (rendering_ >= limit_ || entries_.size() >= 2 * limit_) {
    finished_.wait(guard);
    collect_finished(guard);
  }
  auto entry = std::make_unique<Entry>();
  entry->job = std::move(job);
  entry->slot = free_slots_.back();
  free_slots_.pop_back();
  ++rendering_;
  // The entry stays where it is while the deque changes.
  Entry* running = entry.get();
  entries_.push_back(std::move(entry));
  // The caller still holds the lock here, and the thread needs it to set finished: the future is
  // therefore stored before anyone can see the entry as finished.
  running->result = std::async(std::launch::async, [this, running] {
    FrameJob& work = running->job;
    FrameResult result;
    try {
      result = render_(work.frame, *work.input, *work.output, running->slot);
    } catch (...) {
      std::lock_guard done(lock_);
      running->finished = true;
      --rendering_;
      free_slots_.push_back(running->slot);
      finished_.notify_all();
      throw;
    }
    if (release_) release_(std::move(work.input));
    std::lock_guard done(lock_);
    running->finished = true;
    --rendering_;
    free_slots_.push_back(running->slot);
    finished_.notify_all();
    return result;
  });
}

void FramePipeline::drain() {
  std::unique_lock guard(lock_);
  while (!entries_.empty()) {
    finished_.wait(guard, [this] { return entries_.front()->finished; });
    collect_finished(guard);
  }
}

void FramePipeline::collect_finished(std::unique_lock<std::mutex>& guard) {
  while (!entries_.empty() && entries_.front()->finished) {
    std::unique_ptr<Entry> entry = std::move(entries_.front());
    entries_.pop_front();
    // collect_ may take long; without the lock the running renders can finish meanwhile.
    guard.unlock();
    // Relocked on every way out, so that the caller's guard stays valid.
    struct Relock {
      std::unique_lock<std::mutex>& guard;
      ~Relock() { guard.lock(); }
    } relock{guard};
    // get rethrows what render_ threw, so a failed frame surfaces from submit or drain, at its
    // place in the order.
    entry->job.result = entry->result.get();
    collect_(std::move(entry->job));
  }
}

}  // namespace orvanel::cli
