#pragma once

// A small pool of worker threads for row iterations, for systems where the
// standard library's parallel algorithms have no thread pool behind them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "row_backend.h"

namespace orvanel::render::detail {

// Each call is a job of row chunks. The calling thread works on its own job
// too; idle workers join any job that still has chunks and fewer helpers than
// it allows. Several calls (several render threads) may run at once. Workers
// are started when a job wants them and end after a while without work, so
// that none is left running long after the last frame.
//
// Every worker is joined, never detached: after stop() no thread runs code of
// this library, so the module that holds it can be unloaded.
class RowPool {
 public:
  RowPool() = default;
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;
  // Stops and joins the workers, except on Windows: a process that exits
  // has ended every other thread before static objects go, so waiting there
  // would never end; stop() is the plug-in's set-down's job.
  ~RowPool();

  // Ends every worker and joins it; later jobs start new ones. A job that
  // runs meanwhile is finished by its caller's thread.
  void stop();

  void run(std::int32_t height, RowRange rows, const void* work);
  // Threads taking part in one job, the caller included; 0: one per hardware
  // thread.
  void set_threads(unsigned threads) { threads_.store(threads, std::memory_order_relaxed); }

  static constexpr std::chrono::seconds idle_time{2};
  // How long a worker that ran out of work keeps looking for the next job
  // before it sleeps: frames converted back to back find it awake.
  static constexpr std::chrono::microseconds spin_time{100};

 private:
  struct Job {
    RowRange rows;
    const void* work;
    std::int64_t height;
    std::int64_t chunk;
    unsigned max_helpers;
    unsigned helpers = 0;  // workers inside take_chunks, under the pool's mutex
    std::atomic<std::int64_t> next{0};

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= height; }
    void take_chunks();
  };

  void work_loop();
  Job* find_job();  // under mutex_; drops exhausted jobs from the queue
  // Joins the workers that have ended; called without mutex_.
  void join_ended();

  std::atomic<unsigned> threads_{0};
  std::mutex mutex_;
  std::condition_variable job_added_;
  std::condition_variable helper_left_;
  std::condition_variable worker_ended_;
  std::deque<Job*> jobs_;
  std::atomic<std::uint64_t> jobs_added_{0};  // counts pushes, read without the mutex
  unsigned live_workers_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // running, under mutex_
  std::vector<std::thread> ended_;    // returned from work_loop, to be joined
};

}  // namespace orvanel::render::detail
