#pragma once

// Hand-written AVX2 rows for routines whose loops the compiler vectorises
// poorly. Each gives exactly the bytes of its routine applied pixel by pixel
// (the tests compare them), and is only called when the processor has AVX2.

#include <immintrin.h>

#include <cstdint>

#include "orvanel/render/parallel_rows.h"
#include "pixels/pixel_routines.h"

namespace orvanel::render::detail {

// No hand-written row: the generic loop is used.
template <PixelConverter Routine>
struct Avx2Row {};

// Byte masks of _mm256_shuffle_epi8, built from a pixel order at compile time.
struct ByteMask {
  alignas(32) std::int8_t bytes[32];
  __attribute__((target("avx2"))) __m256i load() const {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
  }
};

// Each lane spreads four 3-byte pixels (its bytes 0-11) to 4-byte slots in
// the world's order; the alpha byte of every slot is cleared.
template <typename O>
constexpr ByteMask spread_mask() {
  ByteMask mask{};
  for (int lane = 0; lane < 2; ++lane) {
    for (int p = 0; p < 4; ++p) {
      std::int8_t* slot = mask.bytes + 16 * lane + 4 * p;
      slot[O::a] = -1;
      slot[O::r] = static_cast<std::int8_t>(3 * p);
      slot[O::g] = static_cast<std::int8_t>(3 * p + 1);
      slot[O::b] = static_cast<std::int8_t>(3 * p + 2);
    }
  }
  return mask;
}

// Each lane packs the colour bytes of its four 4-byte pixels into its low 12
// bytes as red, green, blue; the top four bytes are cleared.
template <typename O>
constexpr ByteMask pack_mask() {
  ByteMask mask{};
  for (int lane = 0; lane < 2; ++lane) {
    std::int8_t* bytes = mask.bytes + 16 * lane;
    for (int p = 0; p < 4; ++p) {
      bytes[3 * p] = static_cast<std::int8_t>(4 * p + O::r);
      bytes[3 * p + 1] = static_cast<std::int8_t>(4 * p + O::g);
      bytes[3 * p + 2] = static_cast<std::int8_t>(4 * p + O::b);
    }
    for (int i = 12; i < 16; ++i) bytes[i] = -1;
  }
  return mask;
}

// RGB8 to an 8-bit world: eight pixels per step from one 32-byte load, whose
// bytes 0-11 and 12-23 are moved into the two 128-bit lanes and there spread
// to 4-byte slots with an opaque alpha byte.
template <typename O>
struct Rgb8ToWorld8Avx2 {
  static constexpr ByteMask kSpread = spread_mask<O>();
  __attribute__((target("avx2"))) static void run(const std::uint8_t* __restrict in,
                                                  std::uint8_t* __restrict out,
                                                  std::uint32_t width) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread = kSpread.load();
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFFu << (8 * O::a)));
    std::uint32_t x = 0;
    // Each load reads 32 bytes from pixel x: stop while that stays inside the row.
    for (; x + 19 <= width; x += 16) {
      // Two independent groups per step keep both shuffle units busy.
      const __m256i rgb0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x));
      const __m256i rgb1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x + 24));
      const __m256i px0 = _mm256_or_si256(
          _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rgb0, lanes), spread), opaque);
      const __m256i px1 = _mm256_or_si256(
          _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rgb1, lanes), spread), opaque);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), px0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), px1);
    }
    for (; x + 11 <= width; x += 8) {
      const __m256i rgb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x));
      const __m256i split = _mm256_permutevar8x32_epi32(rgb, lanes);
      const __m256i px = _mm256_or_si256(_mm256_shuffle_epi8(split, spread), opaque);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), px);
    }
    for (; x < width; ++x) rgb8_to_world8<O>(nullptr, x, 0, in + 3 * x, out + 4 * x);
  }
};

// An 8-bit world to RGB8: eight pixels per step. Each lane packs the colour
// bytes of its four pixels into its low 12 bytes; the two 16-byte stores
// overlap, so the upper lane overwrites the four spare bytes of the lower one.
template <typename O>
struct World8ToRgb8Avx2 {
  static constexpr ByteMask kPack = pack_mask<O>();
  __attribute__((target("avx2"))) static void run(const std::uint8_t* __restrict in,
                                                  std::uint8_t* __restrict out,
                                                  std::uint32_t width) {
    const __m256i pack = kPack.load();
    std::uint32_t x = 0;
    // The upper lane's store writes 16 bytes from pixel x + 4: stop while
    // that stays inside the row.
    for (; x + 10 <= width; x += 8) {
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
      const __m256i rgb = _mm256_shuffle_epi8(px, pack);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(rgb));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 12),
                       _mm256_extracti128_si256(rgb, 1));
    }
    for (; x < width; ++x) world8_to_rgb8<O>(nullptr, x, 0, in + 4 * x, out + 3 * x);
  }
};

template <>
struct Avx2Row<rgb8_to_argb8> : Rgb8ToWorld8Avx2<Argb> {};
template <>
struct Avx2Row<rgb8_to_bgra8> : Rgb8ToWorld8Avx2<Bgra> {};
template <>
struct Avx2Row<argb8_to_rgb8> : World8ToRgb8Avx2<Argb> {};
template <>
struct Avx2Row<bgra8_to_rgb8> : World8ToRgb8Avx2<Bgra> {};

}  // namespace orvanel::render::detail
