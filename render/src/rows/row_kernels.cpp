/*
 * Holds the switch that forces the plain row loop and reports which loop conversions will take.
 * The relaxed flag is read as an iteration starts, so rows already running keep their loop.
 */
#include "orvanel/render/row_kernels.h"

#include "row_iteration.h"

namespace orvanel::render {

namespace detail {

std::atomic<bool> plain_rows_forced{false};

}  // namespace detail

bool row_kernel_available(RowKernel kernel) {
  if (kernel == RowKernel::plain) return true;
#ifdef ORVANEL_RENDER_AVX2_ROWS
  return detail::cpu_has_avx2();
#else
  return false;
#endif
}

RowKernel active_row_kernel() {
  return detail::avx2_rows_enabled() ? RowKernel::avx2 : RowKernel::plain;
}

void force_plain_row_loop(bool forced) {
  detail::plain_rows_forced.store(forced, std::memory_order_relaxed);
}

}  // namespace orvanel::render
