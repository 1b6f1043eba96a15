#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace VTR::detail {

// Runs a client's exchanges on a thread of its own while the calling thread
// keeps asking its caller's hooks. The hooks call back into the host, and a
// host may block such a call on a lock of its own that a thread waiting for
// our request lock holds: so the thread that holds the request lock must
// never be the one that calls the host. The exchange, which holds the lock,
// runs here and never waits on the host; the caller waits with no lock of
// ours held.
class ExchangeRunner {
 public:
  ExchangeRunner() = default;
  ExchangeRunner(const ExchangeRunner&) = delete;
  ExchangeRunner& operator=(const ExchangeRunner&) = delete;
  ~ExchangeRunner();

  // Runs `task` on the runner's thread and returns once it has ended.
  // Meanwhile `between` runs on the calling thread at once and then every
  // `every`, with no lock of the runner's held; it must not throw. `task`
  // must not throw either: it hands its outcome over itself. Raises (no
  // thread, no memory) only before `task` is queued: a raise means it never
  // runs.
  void run(std::function<void()> task, const std::function<void()>& between,
           std::chrono::milliseconds every);

 private:
  struct Job {
    std::function<void()> task;
    bool done = false;
  };

  // Starts the thread unless it runs; raises std::system_error when the
  // system has no thread to give.
  void start();
  void serve();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace VTR::detail
