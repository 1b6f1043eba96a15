#pragma once

// The input read ahead and the output written behind, each on a thread of its
// own, so that neither waits for the frames in flight nor they for it. Frames
// travel in worlds that are reused from frame to frame: a fresh frame-sized
// world costs a page fault per page.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "orvanel/cli/media.h"
#include "orvanel/cli/pixels.h"
#include "orvanel/cli/run_timing.h"
#include "orvanel/host/world.h"

namespace orvanel::cli {

// Worlds of one size, handed out and given back.
class WorldPool {
 public:
  // At most `limit` worlds out at once; 0 sets no limit.
  WorldPool(int width, int height, host::Depth depth, std::size_t limit,
            host::Order order = host::Order::argb);

  // A world whose pixels are whatever it last held; waits while `limit` are
  // out. Null once closed.
  std::unique_ptr<host::World> take();
  void give_back(std::unique_ptr<host::World> world);
  // Wakes every take() for good.
  void close();

 private:
  const int width_, height_;
  const host::Depth depth_;
  const std::size_t limit_;
  const host::Order order_;
  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<host::World>> free_;
  std::size_t out_ = 0;
  bool closed_ = false;
};

struct InputFrame {
  long frame = 0;
  std::unique_ptr<host::World> world;
};

// Reads frames first_frame, first_frame + 1, ... (up to `end`, exclusive)
// into worlds of the pool, ahead of their use; the pool's limit bounds how far
// ahead. Frames in the world's own layout are read straight into its memory.
// A frame the source decodes itself is decoded before a world is taken.
class FrameReader {
 public:
  // `busy` adds up the time spent reading, not the time waiting for a world.
  FrameReader(FrameSource& source, RawFormat format, WorldPool& pool, long first_frame,
              std::optional<long> end, Milliseconds& busy);
  // Stops reading.
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame in order; nullopt after the last. Rethrows what failed
  // the reading (InputError).
  std::optional<InputFrame> next();
  // Stops the source and the thread; idempotent.
  void stop();

 private:
  void run(long first_frame, std::optional<long> end);

  FrameSource& source_;
  const RawFormat format_;
  WorldPool& pool_;
  Milliseconds& busy_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<InputFrame> frames_;
  bool finished_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Writes rendered worlds in the order given, behind the caller, and gives
// each world back to its pool once written.
class FrameWriter {
 public:
  // At most `queue_limit` frames wait; write() waits while they do. `busy`
  // adds up the time spent converting and writing.
  FrameWriter(FrameSink& sink, RawFormat format, WorldPool& pool, std::size_t queue_limit,
              Milliseconds& busy);
  // Stops after the frame being written; frames still queued are dropped.
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues the source's frame `frame`. Rethrows the failure of an earlier
  // write (OutputError).
  void write(long frame, std::unique_ptr<host::World> world);
  // Waits until every queued frame is written; rethrows a failed write.
  void flush();

 private:
  void run();

  FrameSink& sink_;
  const RawFormat format_;
  WorldPool& pool_;
  const std::size_t queue_limit_;
  Milliseconds& busy_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<InputFrame> queue_;  // frame number and rendered world
  bool writing_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace orvanel::cli
