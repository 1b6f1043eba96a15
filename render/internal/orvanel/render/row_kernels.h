#pragma once

// Which row loop the pixel conversions run. On a processor with AVX2 some
// conversions use hand-written AVX2 rows; elsewhere, and whenever the plain
// loop is forced, every row goes through the plain loop. Both give the same
// bytes; forcing the plain loop lets a machine with AVX2 check that too.

namespace orvanel::render {

enum class RowKernel { plain, avx2 };

// Whether this build and this processor can run the kernel.
bool row_kernel_available(RowKernel kernel);

// The kernel the conversions use now.
RowKernel active_row_kernel();

// True: every conversion runs the plain loop from now on. False: the
// processor decides again. Meant for tests and benchmarks; a conversion
// already running finishes with the loop it started with.
void force_plain_row_loop(bool forced);

}  // namespace orvanel::render
