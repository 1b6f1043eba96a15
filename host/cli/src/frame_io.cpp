/*
 * Moves frames between files and worlds on two background threads, with a pool that bounds the
 * memory. FrameReader takes a world from its pool for each decoded frame and queues it for next();
 * FrameWriter encodes queued worlds in the order of write() and gives them back to its pool. A
 * full pool or queue makes the faster side wait. An exception on either thread is kept and thrown
 * again in the caller. The source, sink, pools and time totals are held by reference and must
 * outlive the threads.
 */
#include "orvanel/cli/frame_io.h"

namespace orvanel::cli {

// ---------------------------------------------------------------- WorldPool
WorldPool::WorldPool(int width, int height, host::Depth depth, std::size_t limit, host::Order order)
    : width_(width), height_(height), depth_(depth), limit_(limit), order_(order) {}

// Waits while limit_ worlds are out; a limit of 0 means no bound. With limit 2 a third call waits
// for a give_back. Returns null once the pool is closed. A reused world still holds its old
// pixels.
std::unique_ptr<host::World> WorldPool::take() {
  std::unique_lock guard(lock_);
  returned_.wait(guard, [this] { return closed_ || limit_ == 0 || out_ < limit_; });
  if (closed_) return nullptr;
  ++out_;
  if (!free_.empty()) {
    auto world = std::move(free_.back());
    free_.pop_back();
    return world;
  }
  // The world is counted in out_ already, so it can be allocated without the lock and the limit
  // still holds. A failed allocation takes the count back.
  guard.unlock();
  try {
    return std::make_unique<host::World>(width_, height_, depth_,
                                         host::World::Layout{.order = order_});
  } catch (...) {
    guard.lock();
    --out_;
    throw;
  }
}

// Call it once for each world taken, since out_ drops each time; null is ignored.
void WorldPool::give_back(std::unique_ptr<host::World> world) {
  if (!world) return;
  {
    std::lock_guard guard(lock_);
    free_.push_back(std::move(world));
    --out_;
  }
  returned_.notify_one();
}

// Closing is for good: waiting and later calls of take() get null, while give_back still works.
void WorldPool::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  returned_.notify_all();
}

// ---------------------------------------------------------------- FrameReader
FrameReader::FrameReader(FrameSource& source, RawFormat format, WorldPool& pool, long first_frame,
                         std::optional<long> end, Milliseconds& busy)
    : source_(source), format_(format), pool_(pool), busy_(busy) {
  thread_ = std::thread([this, first_frame, end] { run(first_frame, end); });
}

FrameReader::~FrameReader() {
  stop();
}

void FrameReader::run(long first_frame, std::optional<long> end) {
  try {
    std::vector<std::byte> raw;
    for (long frame = first_frame; !end || frame < *end; ++frame) {
      // Decoded before its world is taken: a file that is no picture costs
      // no frame-sized memory.
      bool more = false;
      {
        ScopedTimer timer(busy_);
        more = source_.prepare();
      }
      if (!more) break;
      // This wait lies outside the timers, so busy_ counts decoding and conversion but not time
      // spent on a full pool.
      std::unique_ptr<host::World> world = pool_.take();
      if (!world) break;
      bool read = false;
      {
        ScopedTimer timer(busy_);
        // When the file's format matches the world's memory, the frame is read straight into it
        // without a copy; a 1920 by 1080 frame is 8294400 bytes.
        if (is_world_layout(format_, *world)) {
          read = source_.next(world->row(0), static_cast<std::size_t>(world->width()) *
                                                 world->height() * sizeof(PF_Pixel8));
        } else {
          raw.resize(static_cast<std::size_t>(world->width()) * world->height() *
                     raw_bytes_per_pixel(format_));
          read = source_.next(raw);
          if (read) raw_to_world(raw.data(), format_, *world);
        }
      }
      if (!read) {
        pool_.give_back(std::move(world));
        break;
      }
      {
        std::lock_guard guard(lock_);
        if (stopping_) break;
        frames_.push_back({frame, std::move(world)});
      }
      ready_.notify_one();
    }
  } catch (...) {
    std::lock_guard guard(lock_);
    failure_ = std::current_exception();
  }
  {
    std::lock_guard guard(lock_);
    // Set after failure_, so a caller woken by it finds the exception too.
    finished_ = true;
  }
  ready_.notify_one();
}

// Frames read before a failure are still handed out; the exception comes after the last of them,
// and again on each further call.
std::optional<InputFrame> FrameReader::next() {
  std::unique_lock guard(lock_);
  ready_.wait(guard, [this] { return !frames_.empty() || finished_; });
  if (!frames_.empty()) {
    InputFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  if (failure_) std::rethrow_exception(failure_);
  return std::nullopt;
}

// Both calls before the join are needed: the thread may be waiting in the pool or in the source,
// and stopping_ alone would wake neither. A second call does nothing.
void FrameReader::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  pool_.close();
  source_.interrupt();
  thread_.join();
}

// ---------------------------------------------------------------- FrameWriter
FrameWriter::FrameWriter(FrameSink& sink, RawFormat format, WorldPool& pool,
                         std::size_t queue_limit, Milliseconds& busy)
    : sink_(sink),
      format_(format),
      pool_(pool),
      queue_limit_(std::max<std::size_t>(1, queue_limit)),
      busy_(busy) {
  thread_ = std::thread([this] { run(); });
}

// Frames still queued are dropped, and just the one being written is finished. Call flush() first
// to keep them.
FrameWriter::~FrameWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FrameWriter::run() {
  std::vector<std::byte> raw;
  std::unique_lock guard(lock_);
  while (true) {
    changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_ || failure_) return;
    const long frame = queue_.front().frame;
    std::unique_ptr<host::World> world = std::move(queue_.front().world);
    queue_.pop_front();
    // Set under the same lock as the pop, so flush() cannot take the empty queue for finished work
    // while this frame is being written.
    writing_ = true;
    guard.unlock();
    try {
      ScopedTimer timer(busy_);
      const std::size_t pixels = static_cast<std::size_t>(world->width()) * world->height();
      if (is_world_layout(format_, *world)) {
        sink_.write(frame, world->row(0), pixels * sizeof(PF_Pixel8));
      } else {
        raw.resize(pixels * raw_bytes_per_pixel(format_));
        world_to_raw(*world, format_, raw.data());
        sink_.write(frame, raw.data(), raw.size());
      }
    } catch (...) {
      guard.lock();
      failure_ = std::current_exception();
      writing_ = false;
      changed_.notify_all();
      return;
    }
    pool_.give_back(std::move(world));
    guard.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

// Takes over the world and waits while the queue is full. The frame being written is no longer in
// the queue, so a limit of 2 allows 3 worlds here. A failure of an earlier frame is thrown from
// this call.
void FrameWriter::write(long frame, std::unique_ptr<host::World> world) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return failure_ || queue_.size() < queue_limit_; });
  if (failure_) std::rethrow_exception(failure_);
  queue_.push_back({frame, std::move(world)});
  // changed_ is shared by the thread, write() and flush(), so all are woken and each checks its
  // own condition.
  changed_.notify_all();
}

void FrameWriter::flush() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return failure_ || (queue_.empty() && !writing_); });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace orvanel::cli
