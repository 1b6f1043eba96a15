/*
 * Hands each task to a worker thread while the calling thread stays in run, calling between and
 * answering what the task asks. One mutex guards the queue, the free count and the state of each
 * job; tasks, requests and between run with it released.
 */
#include "exchange_runner.h"

#include <utility>

namespace VTR::detail {

ExchangeRunner::~ExchangeRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Waits for running tasks to end, and serve empties the queue before it stops.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ExchangeRunner::queue(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(mutex_);
  // Each queued job already claims a free thread: with one free and one queued, 1 >= 1 starts
  // another.
  if (static_cast<int>(queue_.size()) >= free_) {
    threads_.reserve(threads_.size() + 1);
    threads_.emplace_back([this] { serve(); });
    ++free_;
  }
  queue_.push_back(job);
}

void ExchangeRunner::run(std::function<void(Caller&)> task, const std::function<void()>& between,
                         std::chrono::milliseconds every) {
  auto job = std::make_shared<Job>();
  job->task = std::move(task);
  queue(job);
  work_ready_.notify_one();
  std::unique_lock lock(mutex_);
  // The earliest time point makes between run at once.
  auto next_between = std::chrono::steady_clock::time_point::min();
  while (true) {
    if (std::chrono::steady_clock::now() >= next_between) {
      lock.unlock();
      between();
      lock.lock();
      next_between = std::chrono::steady_clock::now() + every;
    }
    job->caller_wake.wait_until(lock, next_between,
                                [&job] { return job->done || job->asked != nullptr; });
    if (job->done) return;
    if (job->asked == nullptr) continue;
    // Points at the function passed to ask, which stays valid because ask blocks until asked is
    // cleared.
    const std::function<void()>* request = job->asked;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*request)();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // Clearing asked is what releases ask; the failure is stored under the same lock, so both are
    // seen together.
    job->asked = nullptr;
    job->asked_failure = failure;
    job->task_wake.notify_one();
  }
}

void ExchangeRunner::Caller::ask(const std::function<void()>& request) {
  auto* job = static_cast<Job*>(job_);
  std::unique_lock lock(runner_.mutex_);
  job->asked = &request;
  job->caller_wake.notify_one();
  job->task_wake.wait(lock, [job] { return job->asked == nullptr; });
  if (job->asked_failure) std::rethrow_exception(std::exchange(job->asked_failure, nullptr));
}

void ExchangeRunner::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    --free_;
    const std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    // The task runs unlocked, since ask and other callers of run need the mutex.
    lock.unlock();
    Caller caller(*this, job.get());
    job->task(caller);
    lock.lock();
    job->done = true;
    job->caller_wake.notify_one();
    ++free_;
  }
}

}  // namespace VTR::detail
