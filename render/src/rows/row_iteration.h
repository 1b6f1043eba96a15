#pragma once

// The machinery behind iterateParallelRaw, shared with the conversions, which
// use it with their routine fixed at compile time so that the per-pixel call
// inlines into the row loop.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "orvanel/render/parallel_rows.h"
#include "row_backend.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVANEL_RENDER_AVX2_ROWS 1
#include "row_kernels_avx2.h"
#endif

namespace orvanel::render::detail {

// Checks the arguments of a row iteration and writes the reason for a refusal
// to standard error. True means refused.
bool refuse_rows(bool any_null, std::int32_t width, std::int32_t height, std::int64_t source_pitch,
                 std::size_t in_size, std::int64_t destination_pitch, std::size_t out_size);

// Calls work(y) once for every row index below height (height > 0), rows
// spread over the threads of the current backend (row_backend.h).
template <typename RowWork>
void for_each_row(std::int32_t height, const RowWork& work) {
  run_row_ranges(
      height,
      [](const void* context, std::int32_t first, std::int32_t last) {
        const RowWork& rows = *static_cast<const RowWork*>(context);
        for (std::int32_t y = first; y < last; ++y) rows(y);
      },
      &work);
}

inline const std::uint8_t* row_start(const std::uint8_t* base, std::int64_t pitch, std::int32_t y) {
  return base + static_cast<std::int64_t>(y) * pitch;
}
inline std::uint8_t* row_start(std::uint8_t* base, std::int64_t pitch, std::int32_t y) {
  return base + static_cast<std::int64_t>(y) * pitch;
}

// One row with the routine known at compile time. The buffers of a conversion
// never overlap; saying so lets the compiler vectorise the loop.
template <std::size_t InSize, std::size_t OutSize, PixelConverter Routine>
inline void convert_row(void* context, std::uint32_t y, const std::uint8_t* __restrict source,
                        std::uint8_t* __restrict destination, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    Routine(context, x, y, source + std::size_t{x} * InSize,
            destination + std::size_t{x} * OutSize);
  }
}

#ifdef ORVANEL_RENDER_AVX2_ROWS
// The same loop compiled for AVX2, chosen at run time. The baseline x86-64
// instruction set has no byte shuffle, so the 3- and 4-byte pixel reorders
// only vectorise well with it; users' processors without AVX2 take the loop
// above.
template <std::size_t InSize, std::size_t OutSize, PixelConverter Routine>
__attribute__((target("avx2"))) void convert_row_avx2(void* context, std::uint32_t y,
                                                      const std::uint8_t* __restrict source,
                                                      std::uint8_t* __restrict destination,
                                                      std::uint32_t width) {
  if constexpr (requires { Avx2Row<Routine>::run; }) {
    Avx2Row<Routine>::run(source, destination, width);
  } else {
    for (std::uint32_t x = 0; x < width; ++x) {
      Routine(context, x, y, source + std::size_t{x} * InSize,
              destination + std::size_t{x} * OutSize);
    }
  }
}

inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

// Set by force_plain_row_loop (row_kernels.h).
extern std::atomic<bool> plain_rows_forced;

inline bool avx2_rows_enabled() {
#ifdef ORVANEL_RENDER_AVX2_ROWS
  return cpu_has_avx2() && !plain_rows_forced.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// iterateParallelRaw with the routine as a template argument: the same checks,
// messages, row order guarantees and results.
template <std::size_t InSize, std::size_t OutSize, PixelConverter Routine>
bool iterate_rows_inlined(void* context, const std::uint8_t* source, std::int64_t source_pitch,
                          std::uint8_t* destination, std::int64_t destination_pitch,
                          std::int32_t width, std::int32_t height) {
  if (refuse_rows(source == nullptr || destination == nullptr || Routine == nullptr, width, height,
                  source_pitch, InSize, destination_pitch, OutSize)) {
    return true;
  }
  const auto columns = static_cast<std::uint32_t>(width);
#ifdef ORVANEL_RENDER_AVX2_ROWS
  if (avx2_rows_enabled()) {
    for_each_row(height, [=](std::int32_t y) {
      convert_row_avx2<InSize, OutSize, Routine>(
          context, static_cast<std::uint32_t>(y), row_start(source, source_pitch, y),
          row_start(destination, destination_pitch, y), columns);
    });
    return false;
  }
#endif
  for_each_row(height, [=](std::int32_t y) {
    convert_row<InSize, OutSize, Routine>(context, static_cast<std::uint32_t>(y),
                                          row_start(source, source_pitch, y),
                                          row_start(destination, destination_pitch, y), columns);
  });
  return false;
}

}  // namespace orvanel::render::detail
