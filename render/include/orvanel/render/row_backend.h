#pragma once

// Which thread pool spreads the rows of iterateParallelRaw and the pixel
// conversions: the standard library's parallel for-each over TBB where TBB
// exists, else a small pool of this library's own. Both run every row exactly
// once and return when all rows are done. Switching is for tests and
// benchmarks, which compare the two; the build picks the default.

#include <vector>

namespace orvanel::render {

enum class RowBackend {
  tbb,   // std::for_each(std::execution::par) over the row indices
  pool,  // RowPool: persistent workers that take chunks of rows
};

const char* row_backend_name(RowBackend backend);

// The backends compiled into this build, the default first.
std::vector<RowBackend> available_row_backends();

RowBackend current_row_backend();

// Makes `backend` the one every later iteration uses; false, changing
// nothing, when it is not compiled in. Not meant to be switched while rows
// are being iterated.
bool use_row_backend(RowBackend backend);

// How many threads, the calling thread included, take part in one iteration
// of the pool; 0 means one per hardware thread. TBB's own limit
// (tbb::global_control) governs the other backend.
void set_row_pool_threads(unsigned threads);

// Ends and joins the pool's workers (a later iteration starts new ones).
// The plug-in calls it when the host sets it down: after it no thread runs
// the module's code, so the host may unload it. An iteration running
// meanwhile is finished by its calling thread.
void stop_row_workers();

}  // namespace orvanel::render
