#include <algorithm>
#include <execution>
#include <numeric>
#include <vector>

#include "row_backend.h"

namespace orvanel::render::detail {

// The standard library's parallel for-each, which libstdc++ runs on TBB: one
// element per row index, scheduled as TBB sees fit.
void run_row_ranges_tbb(std::int32_t height, RowRange rows, const void* work) {
  std::vector<std::int32_t> indices(static_cast<std::size_t>(height));
  std::iota(indices.begin(), indices.end(), 0);
  std::for_each(std::execution::par, indices.begin(), indices.end(),
                [=](std::int32_t y) { rows(work, y, y + 1); });
}

}  // namespace orvanel::render::detail
