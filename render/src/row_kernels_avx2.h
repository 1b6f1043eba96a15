#pragma once

// Hand-written AVX2 rows for routines whose loops the compiler vectorises
// poorly. Each gives exactly the bytes of its routine applied pixel by pixel
// (the tests compare them), and is only called when the processor has AVX2.

#include <immintrin.h>

#include <cstdint>

#include "orvanel/render/parallel_rows.h"
#include "pixel_routines.h"

namespace orvanel::render::detail {

// No hand-written row: the generic loop is used.
template <PixelConverter Routine>
struct Avx2Row {};

// RGB8 to 8-bit ARGB: eight pixels per step from one 32-byte load, whose
// bytes 0-11 and 12-23 are moved into the two 128-bit lanes and there spread
// to 4-byte slots with an opaque alpha byte.
template <>
struct Avx2Row<&rgb8_to_argb8> {
  __attribute__((target("avx2"))) static void run(const std::uint8_t* __restrict in,
                                                  std::uint8_t* __restrict out,
                                                  std::uint32_t width) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread =
        _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                         -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i opaque = _mm256_set1_epi32(0xFF);
    std::uint32_t x = 0;
    // Each load reads 32 bytes from pixel x: stop while that stays inside the row.
    for (; x + 19 <= width; x += 16) {
      // Two independent groups per step keep both shuffle units busy.
      const __m256i rgb0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x));
      const __m256i rgb1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x + 24));
      const __m256i argb0 = _mm256_or_si256(
          _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rgb0, lanes), spread), opaque);
      const __m256i argb1 = _mm256_or_si256(
          _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rgb1, lanes), spread), opaque);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), argb0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), argb1);
    }
    for (; x + 11 <= width; x += 8) {
      const __m256i rgb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x));
      const __m256i split = _mm256_permutevar8x32_epi32(rgb, lanes);
      const __m256i argb = _mm256_or_si256(_mm256_shuffle_epi8(split, spread), opaque);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), argb);
    }
    for (; x < width; ++x) rgb8_to_argb8(nullptr, x, 0, in + 3 * x, out + 4 * x);
  }
};

// 8-bit ARGB to RGB8: eight pixels per step. Each lane packs the colour bytes
// of its four pixels into its low 12 bytes; the two 16-byte stores overlap, so
// the upper lane overwrites the four spare bytes of the lower one.
template <>
struct Avx2Row<&argb8_to_rgb8> {
  __attribute__((target("avx2"))) static void run(const std::uint8_t* __restrict in,
                                                  std::uint8_t* __restrict out,
                                                  std::uint32_t width) {
    const __m256i pack =
        _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                         1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    std::uint32_t x = 0;
    // The upper lane's store writes 16 bytes from pixel x + 4: stop while
    // that stays inside the row.
    for (; x + 10 <= width; x += 8) {
      const __m256i argb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
      const __m256i rgb = _mm256_shuffle_epi8(argb, pack);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(rgb));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 12),
                       _mm256_extracti128_si256(rgb, 1));
    }
    for (; x < width; ++x) argb8_to_rgb8(nullptr, x, 0, in + 4 * x, out + 3 * x);
  }
};

}  // namespace orvanel::render::detail
