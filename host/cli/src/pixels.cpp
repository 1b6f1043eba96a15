/*
 * Converts frames between the packed byte streams whose formats carry ffmpeg names and the worlds
 * an effect renders from and into. raw_to_world and world_to_raw mirror each other: 8-bit streams
 * and 8-bit worlds take a row-wise shortcut, and other pairs go pixel by pixel through a common
 * scale. Raw rows follow one another without gaps, whereas world rows are reached through row(y),
 * which hides padding and direction. Three sample scales meet here: 0..65535 in 16-bit streams,
 * 0..PF_MAX_CHAN16 in 16-bit worlds and 0..1 in float worlds.
 */
#include "orvanel/cli/pixels.h"

#include <algorithm>
#include <cstring>

namespace orvanel::cli {
namespace {

constexpr std::uint32_t kFull16 = 65535;
constexpr std::uint32_t kHost16 = PF_MAX_CHAN16;

// Puts the value together from single bytes, low byte first, so the result doesn't depend on the
// machine's byte order or on the alignment of the address. This matches the "le" in rgba64le;
// store16 is the inverse.
std::uint16_t load16(const std::byte* at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) |
                                    (std::to_integer<unsigned>(at[1]) << 8));
}

void store16(std::byte* at, std::uint16_t value) {
  at[0] = static_cast<std::byte>(value & 0xff);
  at[1] = static_cast<std::byte>(value >> 8);
}

// Values outside 0..1 are clamped first, since they would not fit the result. Adding 0.5 before
// the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
std::uint8_t float_to8(float value) {
  const float clamped = std::clamp(value, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

// Same method at 16 bits; 1.0 gives 65535.5, which the cast cuts to 65535, so the top value can't
// wrap to 0.
std::uint16_t float_to16(float value) {
  const float clamped = std::clamp(value, 0.0f, 1.0f);
  return static_cast<std::uint16_t>(clamped * 65535.0f + 0.5f);
}

}  // namespace

// The names must agree with the byte positions in raw_order and with the byte order of load16 and
// store16, or channels would be swapped.
const char* ffmpeg_pixel_format(RawFormat format) {
  switch (format) {
    case RawFormat::argb8:
      return "argb";
    case RawFormat::rgba8:
      return "rgba";
    case RawFormat::rgba16:
      return "rgba64le";
  }
  return "rgba";
}

std::size_t raw_bytes_per_pixel(RawFormat format) {
  return format == RawFormat::rgba16 ? 8 : 4;
}

// An 8-bit world gets a stream in its usual ARGB order, which can be copied whole rows at a time.
// Deeper worlds, float included, use 16 bits per sample because an 8-bit stream would throw
// precision away.
RawFormat raw_format_for(host::Depth depth) {
  return depth == host::Depth::eight ? RawFormat::argb8 : RawFormat::rgba16;
}

// True when a raw frame and the world's memory are the same byte for byte. Comparing rowbytes with
// the exact row size rules out padded rows, and also bottom-up ones, whose rowbytes is negative.
bool is_world_layout(RawFormat format, const host::World& world) {
  return format == RawFormat::argb8 && world.depth() == host::Depth::eight &&
         world.order() == host::Order::argb &&
         world.get()->rowbytes == static_cast<A_long>(world.width() * sizeof(PF_Pixel8));
}

// Adding half the divisor rounds to nearest: 65535 becomes 32768 and 32768 becomes 16384. The
// largest intermediate value, 65535 * 32768 + 32767, is 2147483647 and so fits in 32 bits.
std::uint16_t full16_to_host16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value * kHost16 + kFull16 / 2) / kFull16);
}

std::uint16_t host16_to_full16(std::uint16_t value) {
  // A 16-bit world sample can hold more than PF_MAX_CHAN16. Without the clamp such a value would
  // scale past 65535 and wrap to a dark one. In range, 16384 becomes 32768, and full16_to_host16
  // brings it back to 16384.
  const std::uint32_t clamped = std::min<std::uint32_t>(value, kHost16);
  return static_cast<std::uint16_t>((clamped * kFull16 + kHost16 / 2) / kHost16);
}

namespace {

// Where alpha, red, green and blue sit among a world pixel's four samples.
struct WorldOrder {
  int a, r, g, b;
};
// The indexes count samples, not bytes, so they serve 8-bit, 16-bit and float pixels alike.
WorldOrder world_order(const host::World& world) {
  return world.order() == host::Order::bgra ? WorldOrder{3, 2, 1, 0} : WorldOrder{0, 1, 2, 3};
}

// The common case, 8-bit stream into 8-bit worlds, row by row without the
// per-pixel accessors.
void rgba8_to_world8(const std::byte* raw, host::World& world) {
  const auto width = static_cast<std::size_t>(world.width());
  const WorldOrder at = world_order(world);
  for (int y = 0; y < world.height(); ++y) {
    // The offset is computed in std::size_t so that large frames don't overflow int. It uses width
    // alone because raw rows carry no padding.
    const std::byte* in = raw + static_cast<std::size_t>(y) * width * 4;
    std::byte* out = world.row(y);
    for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
      out[at.r] = in[0];
      out[at.g] = in[1];
      out[at.b] = in[2];
      out[at.a] = in[3];
    }
  }
}

void world8_to_rgba8(const host::World& world, std::byte* raw) {
  const auto width = static_cast<std::size_t>(world.width());
  const WorldOrder at = world_order(world);
  for (int y = 0; y < world.height(); ++y) {
    std::byte* out = raw + static_cast<std::size_t>(y) * width * 4;
    const std::byte* in = world.row(y);
    for (std::size_t x = 0; x < width; ++x, out += 4, in += 4) {
      out[0] = in[at.r];
      out[1] = in[at.g];
      out[2] = in[at.b];
      out[3] = in[at.a];
    }
  }
}

// BGRA is ARGB with each pixel's bytes reversed, both ways.
void reverse_pixels(const std::byte* in, std::byte* out, std::size_t pixels) {
  // The two buffers must not overlap: out[0] is written before in[0] is read, so reversing in
  // place would lose the first byte.
  for (std::size_t x = 0; x < pixels; ++x, in += 4, out += 4) {
    out[0] = in[3];
    out[1] = in[2];
    out[2] = in[1];
    out[3] = in[0];
  }
}

// Worlds with padded or bottom-up rows, or in BGRA, take the frame row by row.
void argb8_to_world8(const std::byte* raw, host::World& world) {
  const auto width = static_cast<std::size_t>(world.width());
  const std::size_t row_bytes = width * sizeof(PF_Pixel8);
  for (int y = 0; y < world.height(); ++y) {
    const std::byte* in = raw + static_cast<std::size_t>(y) * row_bytes;
    if (world.order() == host::Order::bgra) {
      reverse_pixels(in, world.row(y), width);
    } else {
      // Copies just the visible pixels, so padding at the end of a world row is left untouched.
      std::memcpy(world.row(y), in, row_bytes);
    }
  }
}

void world8_to_argb8(const host::World& world, std::byte* raw) {
  const auto width = static_cast<std::size_t>(world.width());
  const std::size_t row_bytes = width * sizeof(PF_Pixel8);
  for (int y = 0; y < world.height(); ++y) {
    std::byte* out = raw + static_cast<std::size_t>(y) * row_bytes;
    if (world.order() == host::Order::bgra) {
      reverse_pixels(world.row(y), out, width);
    } else {
      // Advancing out by row_bytes rather than by the world's own stride keeps padding out of the
      // stream.
      std::memcpy(out, world.row(y), row_bytes);
    }
  }
}

// Samples of one raw pixel in r, g, b, a order.
struct RawOrder {
  int r, g, b, a;
};
RawOrder raw_order(RawFormat format) {
  return format == RawFormat::argb8 ? RawOrder{1, 2, 3, 0} : RawOrder{0, 1, 2, 3};
}

// One world pixel's samples, written or read in alpha, red, green, blue
// order whatever the world's own order.
template <typename Sample>
void put(host::World& world, int x, int y, const WorldOrder& at, const Sample (&argb)[4]) {
  // Sample must be the type that fits the world's depth, since the row is simply reinterpreted;
  // the callers choose it in a switch on depth().
  Sample* pixel = reinterpret_cast<Sample*>(world.row(y)) + std::size_t{4} * x;
  pixel[at.a] = argb[0];
  pixel[at.r] = argb[1];
  pixel[at.g] = argb[2];
  pixel[at.b] = argb[3];
}
template <typename Sample>
void get(const host::World& world, int x, int y, const WorldOrder& at, Sample (&argb)[4]) {
  const Sample* pixel = reinterpret_cast<const Sample*>(world.row(y)) + std::size_t{4} * x;
  argb[0] = pixel[at.a];
  argb[1] = pixel[at.r];
  argb[2] = pixel[at.g];
  argb[3] = pixel[at.b];
}

}  // namespace

// raw must hold width * height pixels of the given format, with the world's own dimensions. After
// the two shortcuts, what remains is a 16-bit stream into a world of any depth, or an 8-bit stream
// into a 16-bit or float world.
void raw_to_world(const std::byte* raw, RawFormat format, host::World& world) {
  if (format == RawFormat::rgba8 && world.depth() == host::Depth::eight) {
    rgba8_to_world8(raw, world);
    return;
  }
  if (format == RawFormat::argb8 && world.depth() == host::Depth::eight) {
    argb8_to_world8(raw, world);
    return;
  }
  const bool eight_bit = format != RawFormat::rgba16;
  const RawOrder order = raw_order(format);
  const WorldOrder place = world_order(world);
  const std::size_t step = raw_bytes_per_pixel(format);
  const std::size_t sample = step / 4;
  for (int y = 0; y < world.height(); ++y) {
    const std::byte* in = raw + static_cast<std::size_t>(y) * world.width() * step;
    for (int x = 0; x < world.width(); ++x, in += step) {
      // Samples in the stream's own scale, 0..255 or 0..65535.
      std::uint32_t r, g, b, a;
      if (eight_bit) {
        r = std::to_integer<std::uint32_t>(in[order.r]);
        g = std::to_integer<std::uint32_t>(in[order.g]);
        b = std::to_integer<std::uint32_t>(in[order.b]);
        a = std::to_integer<std::uint32_t>(in[order.a]);
      } else {
        // Here the format is rgba16, so the samples lie in r, g, b, a order and sample is 2 bytes.
        r = load16(in);
        g = load16(in + sample);
        b = load16(in + 2 * sample);
        a = load16(in + 3 * sample);
      }
      switch (world.depth()) {
        case host::Depth::eight: {
          auto to8 = [&](std::uint32_t v) {
            // Adding 32767, half the divisor, rounds to nearest: 32768 becomes 128 and 65535
            // becomes 255.
            return static_cast<A_u_char>(eight_bit ? v : (v * 255 + 32767) / 65535);
          };
          put<A_u_char>(world, x, y, place, {to8(a), to8(r), to8(g), to8(b)});
          break;
        }
        case host::Depth::sixteen: {
          auto to16 = [&](std::uint32_t v) {
            // Multiplying by 257 stretches 0..255 exactly onto 0..65535, since 255 * 257 = 65535.
            // White therefore reaches 32768 in the world, and 128 goes through 32896 to 16448.
            const auto full = static_cast<std::uint16_t>(eight_bit ? v * 257 : v);
            return full16_to_host16(full);
          };
          put<A_u_short>(world, x, y, place, {to16(a), to16(r), to16(g), to16(b)});
          break;
        }
        case host::Depth::thirty_two: {
          // Dividing by the stream's largest value maps full scale to exactly 1.0.
          const float scale = eight_bit ? 255.0f : 65535.0f;
          put<float>(world, x, y, place,
                     {static_cast<float>(a) / scale, static_cast<float>(r) / scale,
                      static_cast<float>(g) / scale, static_cast<float>(b) / scale});
          break;
        }
      }
    }
  }
}

// The caller provides raw with room for width * height pixels of the format. As in raw_to_world,
// 8-bit worlds with 8-bit streams leave early, and the loop handles the rest.
void world_to_raw(const host::World& world, RawFormat format, std::byte* raw) {
  if (format == RawFormat::rgba8 && world.depth() == host::Depth::eight) {
    world8_to_rgba8(world, raw);
    return;
  }
  if (format == RawFormat::argb8 && world.depth() == host::Depth::eight) {
    world8_to_argb8(world, raw);
    return;
  }
  const bool eight_bit = format != RawFormat::rgba16;
  const RawOrder order = raw_order(format);
  const WorldOrder place = world_order(world);
  const std::size_t step = raw_bytes_per_pixel(format);
  for (int y = 0; y < world.height(); ++y) {
    std::byte* out = raw + static_cast<std::size_t>(y) * world.width() * step;
    for (int x = 0; x < world.width(); ++x, out += step) {
      // Samples in 0..65535 first, then narrowed when the stream is 8-bit.
      std::uint16_t s[4] = {};  // r, g, b, a
      switch (world.depth()) {
        case host::Depth::eight: {
          A_u_char p[4];  // a, r, g, b
          get(world, x, y, place, p);
          // get delivers alpha first, while s keeps it last, hence the reshuffle here and in the
          // other cases.
          const A_u_char v[4] = {p[1], p[2], p[3], p[0]};
          for (int i = 0; i < 4; ++i) s[i] = static_cast<std::uint16_t>(v[i] * 257);
          break;
        }
        case host::Depth::sixteen: {
          A_u_short p[4];
          get(world, x, y, place, p);
          const A_u_short v[4] = {p[1], p[2], p[3], p[0]};
          for (int i = 0; i < 4; ++i) s[i] = host16_to_full16(v[i]);
          break;
        }
        case host::Depth::thirty_two: {
          float p[4];
          get(world, x, y, place, p);
          const float v[4] = {p[1], p[2], p[3], p[0]};
          // Float worlds may hold values below 0 or above 1; float_to16 clamps them, so that range
          // is lost in the stream.
          for (int i = 0; i < 4; ++i) s[i] = float_to16(v[i]);
          break;
        }
      }
      if (eight_bit) {
        // Maps the r, g, b, a order of the samples to byte positions in the stream; for argb8 this
        // is {1, 2, 3, 0}, which puts alpha first.
        const int at[4] = {order.r, order.g, order.b, order.a};
        // Float samples are read again and narrowed straight to 8 bits, with one rounding instead
        // of a detour through s.
        if (world.depth() == host::Depth::thirty_two) {
          float p[4];
          get(world, x, y, place, p);
          const float v[4] = {p[1], p[2], p[3], p[0]};
          for (int i = 0; i < 4; ++i) out[at[i]] = static_cast<std::byte>(float_to8(v[i]));
        } else {
          for (int i = 0; i < 4; ++i) {
            // Rounds to nearest as in raw_to_world: a host sample of 16384 became 32768 in s and
            // ends as 128.
            out[at[i]] =
                static_cast<std::byte>((static_cast<std::uint32_t>(s[i]) * 255 + 32767) / 65535);
          }
        }
      } else {
        // Each sample takes two bytes, so red starts at byte 0 and alpha at byte 6 of the 8-byte
        // pixel.
        for (int i = 0; i < 4; ++i) store16(out + 2 * i, s[i]);
      }
    }
  }
}

}  // namespace orvanel::cli
