#pragma once

// The one entry through which every row iteration reaches its backend.

#include <cstdint>

namespace orvanel::render::detail {

// Processes rows [first, last) of the work that `work` points to.
using RowRange = void (*)(const void* work, std::int32_t first, std::int32_t last);

// Calls rows(work, first, last) for ranges that together cover [0, height)
// exactly once, on the current backend's threads and the caller's, and
// returns when all of them are done. height > 0.
void run_row_ranges(std::int32_t height, RowRange rows, const void* work);

// The backends themselves.
void run_row_ranges_pool(std::int32_t height, RowRange rows, const void* work);
#ifdef ORVANEL_ROWS_HAVE_TBB
void run_row_ranges_tbb(std::int32_t height, RowRange rows, const void* work);
#endif

void set_pool_threads(unsigned threads);
void stop_pool();

}  // namespace orvanel::render::detail
