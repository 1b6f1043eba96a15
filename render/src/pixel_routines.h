/*
 * Converts single pixels between byte, 16-bit and float samples, reordering the channels on the
 * way. The conversions share one signature, ignore its first three arguments and return 0, so a
 * caller can treat them alike. They keep no state: each reads one pixel at in and writes one at
 * out, using the load, store and clamping helpers where samples need them. Layouts without alpha
 * lose it on the way to an image and come back fully opaque. From float to integer samples, the
 * RGB routines truncate and the RGBA routines round to nearest.
 */
#pragma once

// The per-pixel routines of the conversions, one for every world class and
// image layout in each direction. Host pixels are alpha, red, green, blue;
// image pixels are red, green, blue and, for the RGBA layouts, alpha.
//
// Arithmetic is single-precision float, left to right; "nearest" adds 0.5 and
// truncates. Every result stored into integer samples is clamped to the
// target's range first (0..255, or 0..32768 for 16-bit worlds): an
// out-of-range float must saturate, not wrap into a dark or bright speck. NaN
// counts as 0. Float targets keep whatever value they are given. The 16-bit
// limit is 32768, not 65535: it is full intensity in the hosts' 16-bit
// worlds, and a value above it is not a valid sample there.

#include <cstdint>
#include <cstring>

namespace orvanel::render::detail {

// Full intensity in each integer format, matching 1.0 in float samples: dividing by it gives the
// float value, multiplying goes back.
inline constexpr float kMax8 = 255.0f;
inline constexpr float kMax16 = 32768.0f;

// index counts samples, not bytes. memcpy works at any alignment of p, where reading through a
// cast float pointer would need an aligned address and break the aliasing rules.
inline float load_float(const std::uint8_t* p, int index) {
  float value;
  std::memcpy(&value, p + index * 4, sizeof value);
  return value;
}
inline void store_float(std::uint8_t* p, int index, float value) {
  std::memcpy(p + index * 4, &value, sizeof value);
}
// The 16-bit counterpart, in the machine's own byte order: index 1 reads bytes 2 and 3.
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
// The clamp has to come before the cast, because converting a float beyond int's range is
// undefined. The fraction is dropped: 254.9 gives 254.
inline std::uint8_t truncate8(float value) {
  return static_cast<std::uint8_t>(static_cast<int>(clamp_to(value, kMax8)));
}
// Adding 0.5 after the clamp gives at most 255.5, which still truncates to 255; 127.5 becomes 128.
inline std::uint8_t nearest8(float value) {
  return static_cast<std::uint8_t>(static_cast<int>(clamp_to(value, kMax8) + 0.5f));
}
// The result must stay unsigned: full intensity, 32768, is one more than a signed 16-bit integer
// holds.
inline std::uint16_t truncate16(float value) {
  return static_cast<std::uint16_t>(static_cast<int>(clamp_to(value, kMax16)));
}
inline std::uint16_t nearest16(float value) {
  return static_cast<std::uint16_t>(static_cast<int>(clamp_to(value, kMax16) + 0.5f));
}

// Sample positions inside a host pixel.
inline constexpr int kA = 0, kR = 1, kG = 2, kB = 3;

// ------------------------------------------------------------ world to image

// 8-bit world
inline int argb8_to_rgb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                         std::uint8_t* out) {
  out[0] = in[kR];
  out[1] = in[kG];
  out[2] = in[kB];
  return 0;
}
inline int argb8_to_rgba8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                          std::uint8_t* out) {
  out[0] = in[kR];
  out[1] = in[kG];
  out[2] = in[kB];
  // in and out must be separate memory: in place, the write to out[0] would already have replaced
  // the alpha with red.
  out[3] = in[kA];
  return 0;
}
inline int argb8_to_rgb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                              std::uint8_t* out) {
  // 255 gives exactly 1.0 and 51 gives about 0.2.
  store_float(out, 0, static_cast<float>(in[kR]) / kMax8);
  store_float(out, 1, static_cast<float>(in[kG]) / kMax8);
  store_float(out, 2, static_cast<float>(in[kB]) / kMax8);
  return 0;
}
inline int argb8_to_rgba_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  store_float(out, 0, static_cast<float>(in[kR]) / kMax8);
  store_float(out, 1, static_cast<float>(in[kG]) / kMax8);
  store_float(out, 2, static_cast<float>(in[kB]) / kMax8);
  store_float(out, 3, static_cast<float>(in[kA]) / kMax8);
  return 0;
}

// 16-bit world
inline std::uint8_t sixteen_to_byte(std::uint16_t c) {
  // 32768 gives 255, and 16384 gives 127.5, rounded to 128. A sample above 32768 saturates at 255.
  return nearest8(static_cast<float>(c) / kMax16 * kMax8);
}
inline int argb16_to_rgb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                          std::uint8_t* out) {
  out[0] = sixteen_to_byte(load_u16(in, kR));
  out[1] = sixteen_to_byte(load_u16(in, kG));
  out[2] = sixteen_to_byte(load_u16(in, kB));
  return 0;
}
inline int argb16_to_rgba8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                           std::uint8_t* out) {
  out[0] = sixteen_to_byte(load_u16(in, kR));
  out[1] = sixteen_to_byte(load_u16(in, kG));
  out[2] = sixteen_to_byte(load_u16(in, kB));
  out[3] = sixteen_to_byte(load_u16(in, kA));
  return 0;
}
inline int argb16_to_rgb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  // Nothing is clamped here: a stored 49152 comes out as 1.5.
  store_float(out, 0, static_cast<float>(load_u16(in, kR)) / kMax16);
  store_float(out, 1, static_cast<float>(load_u16(in, kG)) / kMax16);
  store_float(out, 2, static_cast<float>(load_u16(in, kB)) / kMax16);
  return 0;
}
inline int argb16_to_rgba_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  store_float(out, 0, static_cast<float>(load_u16(in, kR)) / kMax16);
  store_float(out, 1, static_cast<float>(load_u16(in, kG)) / kMax16);
  store_float(out, 2, static_cast<float>(load_u16(in, kB)) / kMax16);
  store_float(out, 3, static_cast<float>(load_u16(in, kA)) / kMax16);
  return 0;
}

// float world
inline int argb_float_to_rgb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                              std::uint8_t* out) {
  // Truncates, unlike argb_float_to_rgba8: a sample of 0.5 scales to 127.5 and becomes 127 here
  // but 128 there, so sharing one helper between the two would change output bytes.
  out[0] = truncate8(load_float(in, kR) * kMax8);
  out[1] = truncate8(load_float(in, kG) * kMax8);
  out[2] = truncate8(load_float(in, kB) * kMax8);
  return 0;
}
inline int argb_float_to_rgba8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  out[0] = nearest8(load_float(in, kR) * kMax8);
  out[1] = nearest8(load_float(in, kG) * kMax8);
  out[2] = nearest8(load_float(in, kB) * kMax8);
  out[3] = nearest8(load_float(in, kA) * kMax8);
  return 0;
}
inline int argb_float_to_rgb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                   std::uint8_t* out) {
  // Skips the 4-byte alpha and takes the three colour floats bit for bit, so negative values,
  // values above 1 and NaN pass through unchanged.
  std::memcpy(out, in + 4, 12);
  return 0;
}
inline int argb_float_to_rgba_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                    std::uint8_t* out) {
  std::memcpy(out, in + 4, 12);
  // Alpha moves from the front of the host pixel to the end of the image pixel, behind 12 bytes of
  // colour.
  std::memcpy(out + 12, in, 4);
  return 0;
}

// ------------------------------------------------------------ image to world

// into an 8-bit world
inline int rgb8_to_argb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                         std::uint8_t* out) {
  // The image has no alpha to take, so the pixel becomes opaque.
  out[kA] = 255;
  out[kR] = in[0];
  out[kG] = in[1];
  out[kB] = in[2];
  return 0;
}
inline int rgba8_to_argb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                          std::uint8_t* out) {
  // Alpha is written first, so with in and out at the same address it would overwrite the red
  // before that is read.
  out[kA] = in[3];
  out[kR] = in[0];
  out[kG] = in[1];
  out[kB] = in[2];
  return 0;
}
inline int rgb_float_to_argb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                              std::uint8_t* out) {
  out[kA] = 255;
  // A sample of 1.5 saturates at 255. The fraction is dropped here, while rgba_float_to_argb8
  // rounds.
  out[kR] = truncate8(load_float(in, 0) * kMax8);
  out[kG] = truncate8(load_float(in, 1) * kMax8);
  out[kB] = truncate8(load_float(in, 2) * kMax8);
  return 0;
}
inline int rgba_float_to_argb8(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  out[kA] = nearest8(load_float(in, 3) * kMax8);
  out[kR] = nearest8(load_float(in, 0) * kMax8);
  out[kG] = nearest8(load_float(in, 1) * kMax8);
  out[kB] = nearest8(load_float(in, 2) * kMax8);
  return 0;
}

// into a 16-bit world
inline std::uint16_t byte_to_sixteen(std::uint8_t s) {
  // 255 gives 32768, and 1 gives about 128.502, rounded to 129. Rounding moves a value by at most
  // half a 16-bit step, about 0.004 of a byte step, so sixteen_to_byte returns the byte it started
  // from.
  return nearest16(static_cast<float>(s) / kMax8 * kMax16);
}
inline int rgb8_to_argb16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                          std::uint8_t* out) {
  // Opaque in this format, the same level byte_to_sixteen gives for 255.
  store_u16(out, kA, 32768);
  store_u16(out, kR, byte_to_sixteen(in[0]));
  store_u16(out, kG, byte_to_sixteen(in[1]));
  store_u16(out, kB, byte_to_sixteen(in[2]));
  return 0;
}
inline int rgba8_to_argb16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                           std::uint8_t* out) {
  store_u16(out, kA, byte_to_sixteen(in[3]));
  store_u16(out, kR, byte_to_sixteen(in[0]));
  store_u16(out, kG, byte_to_sixteen(in[1]));
  store_u16(out, kB, byte_to_sixteen(in[2]));
  return 0;
}
inline int rgb_float_to_argb16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  store_u16(out, kA, 32768);
  // A sample of 0.1 scales to 3276.8 and is stored as 3276; rgba_float_to_argb16 stores 3277.
  store_u16(out, kR, truncate16(load_float(in, 0) * kMax16));
  store_u16(out, kG, truncate16(load_float(in, 1) * kMax16));
  store_u16(out, kB, truncate16(load_float(in, 2) * kMax16));
  return 0;
}
inline int rgba_float_to_argb16(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                std::uint8_t* out) {
  store_u16(out, kA, nearest16(load_float(in, 3) * kMax16));
  store_u16(out, kR, nearest16(load_float(in, 0) * kMax16));
  store_u16(out, kG, nearest16(load_float(in, 1) * kMax16));
  store_u16(out, kB, nearest16(load_float(in, 2) * kMax16));
  return 0;
}

// into a float world
inline int rgb8_to_argb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                              std::uint8_t* out) {
  // Opaque on the float scale, where the largest byte also becomes 1.0.
  store_float(out, kA, 1.0f);
  store_float(out, kR, static_cast<float>(in[0]) / kMax8);
  store_float(out, kG, static_cast<float>(in[1]) / kMax8);
  store_float(out, kB, static_cast<float>(in[2]) / kMax8);
  return 0;
}
inline int rgba8_to_argb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                               std::uint8_t* out) {
  store_float(out, kA, static_cast<float>(in[3]) / kMax8);
  store_float(out, kR, static_cast<float>(in[0]) / kMax8);
  store_float(out, kG, static_cast<float>(in[1]) / kMax8);
  store_float(out, kB, static_cast<float>(in[2]) / kMax8);
  return 0;
}
inline int rgb_float_to_argb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                   std::uint8_t* out) {
  store_float(out, kA, 1.0f);
  // The colours go behind the 4-byte alpha, neither scaled nor clamped.
  std::memcpy(out + 4, in, 12);
  return 0;
}
inline int rgba_float_to_argb_float(void*, std::uint32_t, std::uint32_t, const std::uint8_t* in,
                                    std::uint8_t* out) {
  // In the image pixel alpha sits at byte 12, after three floats. memcpy requires that in and out
  // do not overlap.
  std::memcpy(out, in + 12, 4);
  std::memcpy(out + 4, in, 12);
  return 0;
}

}  // namespace orvanel::render::detail
