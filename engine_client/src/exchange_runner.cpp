/*
 * Hands tasks to one lazily started thread and keeps the submitting thread busy with its own
 * callback until its task is done. mutex_ guards the queue, the stop flag and each job's done
 * flag, and is released while a task or callback runs.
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
  if (thread_.joinable()) thread_.join();
}

void ExchangeRunner::start() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

void ExchangeRunner::run(std::function<void()> task, const std::function<void()>& between,
                         std::chrono::milliseconds every) {
  start();
  auto job = std::make_shared<Job>();
  job->task = std::move(task);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  work_ready_.notify_one();
  std::unique_lock lock(mutex_);
  do {
    lock.unlock();
    between();
    lock.lock();
  } while (!job_done_.wait_for(lock, every, [&job] { return job->done; }));
}

void ExchangeRunner::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Reached only when stopping; jobs still queued are run first.
    if (queue_.empty()) return;
    const std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->task();
    lock.lock();
    job->done = true;
    job_done_.notify_all();
  }
}

}  // namespace VTR::detail
