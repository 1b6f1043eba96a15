#pragma once

// The per-pixel routines of the conversions, one for every world class, pixel
// order and image layout in each direction. Host pixels are alpha, red,
// green, blue (After Effects, and Premiere's ARGB formats) or blue, green,
// red, alpha (Premiere's own BGRA formats); image pixels are red, green, blue
// and, for the RGBA layouts, alpha. Both hosts' worlds hold straight colour
// (not premultiplied by alpha), so no routine scales colour by alpha.
//
// Arithmetic is single-precision float, left to right; "nearest" adds 0.5 and
// truncates. Every result stored into integer samples is clamped to the
// target's range first (0..255, or 0..32768 for 16-bit worlds): an
// out-of-range float must saturate, not wrap into a dark or bright speck. NaN
// counts as 0. Float targets keep whatever value they are given. The 16-bit
// limit is 32768, not 65535: it is full intensity in the hosts' 16-bit
// worlds, and a value above it is not a valid sample there.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orvanel/render/parallel_rows.h"

namespace orvanel::render::detail {

inline constexpr float kMax8 = 255.0f;
inline constexpr float kMax16 = 32768.0f;

inline float load_float(const std::uint8_t* p, int index) {
  float value;
  std::memcpy(&value, p + index * 4, sizeof value);
  return value;
}
inline void store_float(std::uint8_t* p, int index, float value) {
  std::memcpy(p + index * 4, &value, sizeof value);
}
inline std::uint16_t load_u16(const std::uint8_t* p, int index) {
  std::uint16_t value;
  std::memcpy(&value, p + index * 2, sizeof value);
  return value;
}
inline void store_u16(std::uint8_t* p, int index, std::uint16_t value) {
  std::memcpy(p + index * 2, &value, sizeof value);
}

// Written so that NaN fails both comparisons and becomes 0.
inline float clamp_to(float value, float high) {
  return value > 0.0f ? (value < high ? value : high) : 0.0f;
}
inline std::uint8_t truncate8(float value) {
  return static_cast<std::uint8_t>(static_cast<int>(clamp_to(value, kMax8)));
}
inline std::uint8_t nearest8(float value) {
  return static_cast<std::uint8_t>(static_cast<int>(clamp_to(value, kMax8) + 0.5f));
}
inline std::uint16_t truncate16(float value) {
  return static_cast<std::uint16_t>(static_cast<int>(clamp_to(value, kMax16)));
}
inline std::uint16_t nearest16(float value) {
  return static_cast<std::uint16_t>(static_cast<int>(clamp_to(value, kMax16) + 0.5f));
}

// Sample positions inside a host pixel, by pixel order.
struct Argb {
  static constexpr int a = 0, r = 1, g = 2, b = 3;
};
struct Bgra {
  static constexpr int a = 3, r = 2, g = 1, b = 0;
};

// ------------------------------------------------------------ world to image

// 8-bit world
template <typename O>
inline int world8_to_rgb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                          std::uint8_t* out) {
  out[0] = in[O::r];
  out[1] = in[O::g];
  out[2] = in[O::b];
  return 0;
}
template <typename O>
inline int world8_to_rgba8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                           std::uint8_t* out) {
  out[0] = in[O::r];
  out[1] = in[O::g];
  out[2] = in[O::b];
  out[3] = in[O::a];
  return 0;
}
template <typename O>
inline int world8_to_rgb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  store_float(out, 0, static_cast<float>(in[O::r]) / kMax8);
  store_float(out, 1, static_cast<float>(in[O::g]) / kMax8);
  store_float(out, 2, static_cast<float>(in[O::b]) / kMax8);
  return 0;
}
template <typename O>
inline int world8_to_rgba_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  store_float(out, 0, static_cast<float>(in[O::r]) / kMax8);
  store_float(out, 1, static_cast<float>(in[O::g]) / kMax8);
  store_float(out, 2, static_cast<float>(in[O::b]) / kMax8);
  store_float(out, 3, static_cast<float>(in[O::a]) / kMax8);
  return 0;
}

// 16-bit world
inline std::uint8_t sixteen_to_byte(std::uint16_t c) {
  return nearest8(static_cast<float>(c) / kMax16 * kMax8);
}
template <typename O>
inline int world16_to_rgb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                           std::uint8_t* out) {
  out[0] = sixteen_to_byte(load_u16(in, O::r));
  out[1] = sixteen_to_byte(load_u16(in, O::g));
  out[2] = sixteen_to_byte(load_u16(in, O::b));
  return 0;
}
template <typename O>
inline int world16_to_rgba8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                            std::uint8_t* out) {
  out[0] = sixteen_to_byte(load_u16(in, O::r));
  out[1] = sixteen_to_byte(load_u16(in, O::g));
  out[2] = sixteen_to_byte(load_u16(in, O::b));
  out[3] = sixteen_to_byte(load_u16(in, O::a));
  return 0;
}
template <typename O>
inline int world16_to_rgb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  store_float(out, 0, static_cast<float>(load_u16(in, O::r)) / kMax16);
  store_float(out, 1, static_cast<float>(load_u16(in, O::g)) / kMax16);
  store_float(out, 2, static_cast<float>(load_u16(in, O::b)) / kMax16);
  return 0;
}
template <typename O>
inline int world16_to_rgba_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                 std::uint8_t* out) {
  store_float(out, 0, static_cast<float>(load_u16(in, O::r)) / kMax16);
  store_float(out, 1, static_cast<float>(load_u16(in, O::g)) / kMax16);
  store_float(out, 2, static_cast<float>(load_u16(in, O::b)) / kMax16);
  store_float(out, 3, static_cast<float>(load_u16(in, O::a)) / kMax16);
  return 0;
}

// float world
template <typename O>
inline int world_float_to_rgb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  out[0] = truncate8(load_float(in, O::r) * kMax8);
  out[1] = truncate8(load_float(in, O::g) * kMax8);
  out[2] = truncate8(load_float(in, O::b) * kMax8);
  return 0;
}
template <typename O>
inline int world_float_to_rgba8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  out[0] = nearest8(load_float(in, O::r) * kMax8);
  out[1] = nearest8(load_float(in, O::g) * kMax8);
  out[2] = nearest8(load_float(in, O::b) * kMax8);
  out[3] = nearest8(load_float(in, O::a) * kMax8);
  return 0;
}
template <typename O>
inline int world_float_to_rgb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                    std::uint8_t* out) {
  if constexpr (O::r + 1 == O::g && O::g + 1 == O::b) {
    std::memcpy(out, in + 4 * O::r, 12);
  } else {
    store_float(out, 0, load_float(in, O::r));
    store_float(out, 1, load_float(in, O::g));
    store_float(out, 2, load_float(in, O::b));
  }
  return 0;
}
template <typename O>
inline int world_float_to_rgba_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                     std::uint8_t* out) {
  world_float_to_rgb_float<O>(nullptr, 0, 0, in, out);
  std::memcpy(out + 12, in + 4 * O::a, 4);
  return 0;
}

// ------------------------------------------------------------ image to world

// into an 8-bit world
template <typename O>
inline int rgb8_to_world8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                          std::uint8_t* out) {
  out[O::a] = 255;
  out[O::r] = in[0];
  out[O::g] = in[1];
  out[O::b] = in[2];
  return 0;
}
template <typename O>
inline int rgba8_to_world8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                           std::uint8_t* out) {
  out[O::a] = in[3];
  out[O::r] = in[0];
  out[O::g] = in[1];
  out[O::b] = in[2];
  return 0;
}
template <typename O>
inline int rgb_float_to_world8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  out[O::a] = 255;
  out[O::r] = truncate8(load_float(in, 0) * kMax8);
  out[O::g] = truncate8(load_float(in, 1) * kMax8);
  out[O::b] = truncate8(load_float(in, 2) * kMax8);
  return 0;
}
template <typename O>
inline int rgba_float_to_world8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  out[O::a] = nearest8(load_float(in, 3) * kMax8);
  out[O::r] = nearest8(load_float(in, 0) * kMax8);
  out[O::g] = nearest8(load_float(in, 1) * kMax8);
  out[O::b] = nearest8(load_float(in, 2) * kMax8);
  return 0;
}

// into a 16-bit world
inline std::uint16_t byte_to_sixteen(std::uint8_t s) {
  return nearest16(static_cast<float>(s) / kMax8 * kMax16);
}
template <typename O>
inline int rgb8_to_world16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                           std::uint8_t* out) {
  store_u16(out, O::a, 32768);
  store_u16(out, O::r, byte_to_sixteen(in[0]));
  store_u16(out, O::g, byte_to_sixteen(in[1]));
  store_u16(out, O::b, byte_to_sixteen(in[2]));
  return 0;
}
template <typename O>
inline int rgba8_to_world16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                            std::uint8_t* out) {
  store_u16(out, O::a, byte_to_sixteen(in[3]));
  store_u16(out, O::r, byte_to_sixteen(in[0]));
  store_u16(out, O::g, byte_to_sixteen(in[1]));
  store_u16(out, O::b, byte_to_sixteen(in[2]));
  return 0;
}
template <typename O>
inline int rgb_float_to_world16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  store_u16(out, O::a, 32768);
  store_u16(out, O::r, truncate16(load_float(in, 0) * kMax16));
  store_u16(out, O::g, truncate16(load_float(in, 1) * kMax16));
  store_u16(out, O::b, truncate16(load_float(in, 2) * kMax16));
  return 0;
}
template <typename O>
inline int rgba_float_to_world16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                 std::uint8_t* out) {
  store_u16(out, O::a, nearest16(load_float(in, 3) * kMax16));
  store_u16(out, O::r, nearest16(load_float(in, 0) * kMax16));
  store_u16(out, O::g, nearest16(load_float(in, 1) * kMax16));
  store_u16(out, O::b, nearest16(load_float(in, 2) * kMax16));
  return 0;
}

// into a float world
template <typename O>
inline int rgb8_to_world_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  store_float(out, O::a, 1.0f);
  store_float(out, O::r, static_cast<float>(in[0]) / kMax8);
  store_float(out, O::g, static_cast<float>(in[1]) / kMax8);
  store_float(out, O::b, static_cast<float>(in[2]) / kMax8);
  return 0;
}
template <typename O>
inline int rgba8_to_world_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  store_float(out, O::a, static_cast<float>(in[3]) / kMax8);
  store_float(out, O::r, static_cast<float>(in[0]) / kMax8);
  store_float(out, O::g, static_cast<float>(in[1]) / kMax8);
  store_float(out, O::b, static_cast<float>(in[2]) / kMax8);
  return 0;
}
template <typename O>
inline int rgb_float_to_world_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                    std::uint8_t* out) {
  store_float(out, O::a, 1.0f);
  if constexpr (O::r + 1 == O::g && O::g + 1 == O::b) {
    std::memcpy(out + 4 * O::r, in, 12);
  } else {
    store_float(out, O::r, load_float(in, 0));
    store_float(out, O::g, load_float(in, 1));
    store_float(out, O::b, load_float(in, 2));
  }
  return 0;
}
template <typename O>
inline int rgba_float_to_world_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                     std::uint8_t* out) {
  rgb_float_to_world_float<O>(nullptr, 0, 0, in, out);
  std::memcpy(out + 4 * O::a, in + 12, 4);
  return 0;
}

// ------------------------------------------------------------ alpha only

// The alpha sample of one world's pixel into another world's pixel of the
// same class and order; the colour samples of the target are left alone.
template <typename O, std::size_t SampleBytes>
inline int copy_alpha(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                      std::uint8_t* out) {
  std::memcpy(out + O::a * SampleBytes, in + O::a * SampleBytes, SampleBytes);
  return 0;
}

// The names of the After Effects (ARGB) routines.
inline constexpr PixelConverter argb8_to_rgb8 = &world8_to_rgb8<Argb>;
inline constexpr PixelConverter rgb8_to_argb8 = &rgb8_to_world8<Argb>;
inline constexpr PixelConverter bgra8_to_rgb8 = &world8_to_rgb8<Bgra>;
inline constexpr PixelConverter rgb8_to_bgra8 = &rgb8_to_world8<Bgra>;

}  // namespace orvanel::render::detail
