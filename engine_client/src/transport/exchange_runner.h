#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VTR::detail {

// Runs a client's exchanges on threads of its own while the calling thread
// keeps asking its caller's hooks. The hooks call back into the host, and a
// host may block such a call on a lock of its own that a thread waiting for
// our request lock holds: so the thread that holds the request lock must
// never be the one that calls the host. The exchange, which holds the lock,
// runs here and never waits on the host; the caller waits with no lock of
// ours held.
//
// A task may be a whole waiting call, pauses included: each task gets a
// thread of its own (threads are kept for the next tasks), so that calls
// from several threads still wait side by side, and it hands back to its
// caller only when it has a question for the host.
class ExchangeRunner {
 public:
  // What a task may ask of the thread that waits for it.
  class Caller {
   public:
    // Runs `request` on the waiting thread and returns once it has run;
    // what it raises is raised here. Must not be called while a lock the
    // host may wait for is held.
    void ask(const std::function<void()>& request);

   private:
    friend class ExchangeRunner;
    Caller(ExchangeRunner& runner, void* job) : runner_(runner), job_(job) {}
    ExchangeRunner& runner_;
    void* job_;
  };

  ExchangeRunner() = default;
  ExchangeRunner(const ExchangeRunner&) = delete;
  ExchangeRunner& operator=(const ExchangeRunner&) = delete;
  ~ExchangeRunner();

  // Runs `task` on a thread of the runner's and returns once it has ended.
  // Meanwhile `between` runs on the calling thread at once and then every
  // `every`, with no lock of the runner's held, and so does every request
  // the task asks; `between` must not throw. `task` must not throw either:
  // it hands its outcome over itself. Raises (no thread, no memory) only
  // before `task` is queued: a raise means it never runs.
  void run(std::function<void(Caller&)> task, const std::function<void()>& between,
           std::chrono::milliseconds every);

 private:
  struct Job {
    std::function<void(Caller&)> task;
    const std::function<void()>* asked = nullptr;  // a request waiting for the caller
    std::exception_ptr asked_failure;
    bool done = false;
    std::condition_variable caller_wake;
    std::condition_variable task_wake;
  };

  // Queues the job and makes sure a thread is free to take it; raises
  // std::system_error when the system has no thread to give.
  void queue(const std::shared_ptr<Job>& job);
  void serve();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::shared_ptr<Job>> queue_;
  int free_ = 0;  // threads not running a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace VTR::detail
