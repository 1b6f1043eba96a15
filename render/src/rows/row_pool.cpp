/*
 * Spreads the rows of one call over the calling thread and a shared set of workers. A call queues
 * a job that lives on its own stack, takes chunks of it alongside the workers, and returns once
 * the job is off the queue and no worker is inside it. One mutex guards the queue, the helper
 * counts and the worker lists, while chunks are claimed without it through an atomic counter.
 */
#include "row_pool.h"

#include <algorithm>
#include <thread>

namespace orvanel::render::detail {

// With 1080 rows and 8 participants a chunk is 1080 / 64 = 16 rows, and min cuts the last one to
// [1072, 1080). Each thread's final claim starts at or past height, which the 64-bit counter has
// room for.
void RowPool::Job::take_chunks() {
  while (true) {
    const std::int64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
    if (first >= height) return;
    rows(work, static_cast<std::int32_t>(first),
         static_cast<std::int32_t>(std::min(first + chunk, height)));
  }
}

RowPool::~RowPool() {
#ifdef _WIN32
  std::lock_guard lock(mutex_);
  // Destroying a std::thread that is still joinable would terminate the process.
  for (std::thread& worker : workers_) worker.detach();
  for (std::thread& worker : ended_) worker.detach();
#else
  stop();
#endif
}

void RowPool::stop() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    job_added_.notify_all();
    // Each worker moves its handle to ended_ before it lowers the count, so at zero join_ended
    // finds them all.
    worker_ended_.wait(lock, [this] { return live_workers_ == 0; });
    stopping_ = false;
  }
  join_ended();
}

void RowPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (std::thread& worker : ended) worker.join();
}

void RowPool::run(std::int32_t height, RowRange rows, const void* work) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted = threads_.load(std::memory_order_relaxed);
  const unsigned participants = wanted == 0 ? hardware : wanted;
  if (participants <= 1 || height <= 1) {
    rows(work, 0, height);
    return;
  }

  join_ended();

  Job job;
  job.rows = rows;
  job.work = work;
  job.height = height;
  // Several chunks per thread, so that a thread slowed by others on the
  // machine leaves its share to the rest.
  job.chunk = std::max<std::int64_t>(1, height / (std::int64_t{participants} * 8));
  job.max_helpers = participants - 1;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
    jobs_added_.fetch_add(1, std::memory_order_release);
    // Workers are shared by all jobs, so only the shortfall is started: 8 participants need 7
    // helpers, and with 5 live 2 are added.
    while (live_workers_ < job.max_helpers) {
      workers_.emplace_back(&RowPool::work_loop, this);
      ++live_workers_;
    }
  }
  job_added_.notify_all();

  job.take_chunks();

  // Every chunk is taken; wait for the helpers still inside one.
  std::unique_lock lock(mutex_);
  // find_job may have dropped the job already. Once it is off the queue no worker can join it, so
  // helpers can only fall.
  const auto queued = std::find(jobs_.begin(), jobs_.end(), &job);
  if (queued != jobs_.end()) jobs_.erase(queued);
  helper_left_.wait(lock, [&job] { return job.helpers == 0; });
}

RowPool::Job* RowPool::find_job() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    Job* job = *it;
    if (job->exhausted()) {
      it = jobs_.erase(it);
      continue;
    }
    if (job->helpers < job->max_helpers) return job;
    ++it;
  }
  return nullptr;
}

void RowPool::work_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (Job* job = find_job()) {
      // Counted before the mutex is released, or the caller could see zero helpers and return
      // while this thread still uses its job.
      ++job->helpers;
      lock.unlock();
      job->take_chunks();
      lock.lock();
      // The job's caller may return as soon as this reaches zero.
      if (--job->helpers == 0) helper_left_.notify_all();
      continue;
    }
    // A short spin first, without the lock, then sleep.
    const std::uint64_t seen = jobs_added_.load(std::memory_order_acquire);
    lock.unlock();
    const auto spin_end = std::chrono::steady_clock::now() + spin_time;
    bool added = false;
    while (!added && std::chrono::steady_clock::now() < spin_end) {
      std::this_thread::yield();
      added = jobs_added_.load(std::memory_order_acquire) != seen;
    }
    lock.lock();
    if (added) continue;
    if (!job_added_.wait_for(lock, idle_time, [this] { return stopping_ || find_job(); })) break;
  }
  // Handed over for joining; the thread returns right after this.
  const auto self = std::find_if(workers_.begin(), workers_.end(), [](const std::thread& worker) {
    return worker.get_id() == std::this_thread::get_id();
  });
  if (self != workers_.end()) {
    ended_.push_back(std::move(*self));
    workers_.erase(self);
  }
  --live_workers_;
  worker_ended_.notify_all();
}

namespace {

RowPool& pool() {
  static RowPool instance;
  return instance;
}

}  // namespace

void run_row_ranges_pool(std::int32_t height, RowRange rows, const void* work) {
  pool().run(height, rows, work);
}

// Read when a job starts, so a running job keeps its thread count.
void set_pool_threads(unsigned threads) {
  pool().set_threads(threads);
}

void stop_pool() {
  pool().stop();
}

}  // namespace orvanel::render::detail
