/*
 * Holds which thread backend runs row work and passes each range of rows to it. The choice lives
 * in one atomic shared by the whole process, so a switch affects later calls from any thread.
 */
#include "row_backend.h"

#include <atomic>

#include "orvanel/render/row_backend.h"

namespace orvanel::render {
namespace {

#if defined(ORVANEL_ROWS_HAVE_TBB) && !defined(ORVANEL_ROWS_DEFAULT_POOL)
constexpr RowBackend default_backend = RowBackend::tbb;
#else
constexpr RowBackend default_backend = RowBackend::pool;
#endif

std::atomic<RowBackend>& backend_in_use() {
  static std::atomic<RowBackend> backend{default_backend};
  return backend;
}

}  // namespace

const char* row_backend_name(RowBackend backend) {
  return backend == RowBackend::tbb ? "tbb" : "pool";
}

std::vector<RowBackend> available_row_backends() {
  std::vector<RowBackend> backends{default_backend};
#ifdef ORVANEL_ROWS_HAVE_TBB
  // The default comes first and the other one follows, so each backend is listed once.
  backends.push_back(default_backend == RowBackend::tbb ? RowBackend::pool : RowBackend::tbb);
#endif
  return backends;
}

RowBackend current_row_backend() {
  return backend_in_use().load(std::memory_order_relaxed);
}

bool use_row_backend(RowBackend backend) {
#ifndef ORVANEL_ROWS_HAVE_TBB
  if (backend == RowBackend::tbb) return false;
#endif
  // Relaxed order is enough because no other data is published through this value.
  backend_in_use().store(backend, std::memory_order_relaxed);
  return true;
}

void set_row_pool_threads(unsigned threads) {
  detail::set_pool_threads(threads);
}

void stop_row_workers() {
  detail::stop_pool();
}

namespace detail {

void run_row_ranges(std::int32_t height, RowRange rows, const void* work) {
#ifdef ORVANEL_ROWS_HAVE_TBB
  // The choice is read once per call, so a switch during a run does not move that run.
  if (current_row_backend() == RowBackend::tbb) {
    run_row_ranges_tbb(height, rows, work);
    return;
  }
#endif
  run_row_ranges_pool(height, rows, work);
}

}  // namespace detail
}  // namespace orvanel::render
