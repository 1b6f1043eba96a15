#include "orvanel/cli/pixels.h"

#include <algorithm>
#include <cstring>

namespace orvanel::cli {
namespace {

constexpr std::uint32_t kFull16 = 65535;
constexpr std::uint32_t kHost16 = PF_MAX_CHAN16;

std::uint16_t load16(const std::byte* at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) |
                                    (std::to_integer<unsigned>(at[1]) << 8));
}

void store16(std::byte* at, std::uint16_t value) {
  at[0] = static_cast<std::byte>(value & 0xff);
  at[1] = static_cast<std::byte>(value >> 8);
}

std::uint8_t float_to8(float value) {
  const float clamped = std::clamp(value, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

std::uint16_t float_to16(float value) {
  const float clamped = std::clamp(value, 0.0f, 1.0f);
  return static_cast<std::uint16_t>(clamped * 65535.0f + 0.5f);
}

}  // namespace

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

RawFormat raw_format_for(host::Depth depth) {
  return depth == host::Depth::eight ? RawFormat::argb8 : RawFormat::rgba16;
}

bool is_world_layout(RawFormat format, const host::World& world) {
  return format == RawFormat::argb8 && world.depth() == host::Depth::eight &&
         world.get()->rowbytes == static_cast<A_long>(world.width() * sizeof(PF_Pixel8));
}

std::uint16_t full16_to_host16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value * kHost16 + kFull16 / 2) / kFull16);
}

std::uint16_t host16_to_full16(std::uint16_t value) {
  const std::uint32_t clamped = std::min<std::uint32_t>(value, kHost16);
  return static_cast<std::uint16_t>((clamped * kFull16 + kHost16 / 2) / kHost16);
}

namespace {

// The common case, 8-bit stream into 8-bit worlds, row by row without the
// per-pixel accessors.
void rgba8_to_world8(const std::byte* raw, host::World& world) {
  const auto width = static_cast<std::size_t>(world.width());
  for (int y = 0; y < world.height(); ++y) {
    const std::byte* in = raw + static_cast<std::size_t>(y) * width * 4;
    auto* out = reinterpret_cast<PF_Pixel8*>(world.row(y));
    for (std::size_t x = 0; x < width; ++x, in += 4) {
      out[x] = {std::to_integer<A_u_char>(in[3]), std::to_integer<A_u_char>(in[0]),
                std::to_integer<A_u_char>(in[1]), std::to_integer<A_u_char>(in[2])};
    }
  }
}

void world8_to_rgba8(const host::World& world, std::byte* raw) {
  const auto width = static_cast<std::size_t>(world.width());
  for (int y = 0; y < world.height(); ++y) {
    std::byte* out = raw + static_cast<std::size_t>(y) * width * 4;
    const auto* in = reinterpret_cast<const PF_Pixel8*>(world.row(y));
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      out[0] = static_cast<std::byte>(in[x].red);
      out[1] = static_cast<std::byte>(in[x].green);
      out[2] = static_cast<std::byte>(in[x].blue);
      out[3] = static_cast<std::byte>(in[x].alpha);
    }
  }
}

// Worlds with padded or bottom-up rows take the frame row by row.
void argb8_to_world8(const std::byte* raw, host::World& world) {
  const std::size_t row_bytes = static_cast<std::size_t>(world.width()) * sizeof(PF_Pixel8);
  for (int y = 0; y < world.height(); ++y) {
    std::memcpy(world.row(y), raw + static_cast<std::size_t>(y) * row_bytes, row_bytes);
  }
}

void world8_to_argb8(const host::World& world, std::byte* raw) {
  const std::size_t row_bytes = static_cast<std::size_t>(world.width()) * sizeof(PF_Pixel8);
  for (int y = 0; y < world.height(); ++y) {
    std::memcpy(raw + static_cast<std::size_t>(y) * row_bytes, world.row(y), row_bytes);
  }
}

// Samples of one raw pixel in r, g, b, a order.
struct RawOrder {
  int r, g, b, a;
};
RawOrder raw_order(RawFormat format) {
  return format == RawFormat::argb8 ? RawOrder{1, 2, 3, 0} : RawOrder{0, 1, 2, 3};
}

}  // namespace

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
        r = load16(in);
        g = load16(in + sample);
        b = load16(in + 2 * sample);
        a = load16(in + 3 * sample);
      }
      switch (world.depth()) {
        case host::Depth::eight: {
          auto to8 = [&](std::uint32_t v) {
            return static_cast<A_u_char>(eight_bit ? v : (v * 255 + 32767) / 65535);
          };
          world.pixel8(x, y) = {to8(a), to8(r), to8(g), to8(b)};
          break;
        }
        case host::Depth::sixteen: {
          auto to16 = [&](std::uint32_t v) {
            const auto full = static_cast<std::uint16_t>(eight_bit ? v * 257 : v);
            return full16_to_host16(full);
          };
          world.pixel16(x, y) = {to16(a), to16(r), to16(g), to16(b)};
          break;
        }
        case host::Depth::thirty_two: {
          const float scale = eight_bit ? 255.0f : 65535.0f;
          world.pixel_float(x, y) = {static_cast<float>(a) / scale, static_cast<float>(r) / scale,
                                     static_cast<float>(g) / scale, static_cast<float>(b) / scale};
          break;
        }
      }
    }
  }
}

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
  const std::size_t step = raw_bytes_per_pixel(format);
  for (int y = 0; y < world.height(); ++y) {
    std::byte* out = raw + static_cast<std::size_t>(y) * world.width() * step;
    for (int x = 0; x < world.width(); ++x, out += step) {
      // Samples in 0..65535 first, then narrowed when the stream is 8-bit.
      std::uint16_t s[4] = {};  // r, g, b, a
      switch (world.depth()) {
        case host::Depth::eight: {
          const PF_Pixel8& p = world.pixel8(x, y);
          const A_u_char v[4] = {p.red, p.green, p.blue, p.alpha};
          for (int i = 0; i < 4; ++i) s[i] = static_cast<std::uint16_t>(v[i] * 257);
          break;
        }
        case host::Depth::sixteen: {
          const PF_Pixel16& p = world.pixel16(x, y);
          const A_u_short v[4] = {p.red, p.green, p.blue, p.alpha};
          for (int i = 0; i < 4; ++i) s[i] = host16_to_full16(v[i]);
          break;
        }
        case host::Depth::thirty_two: {
          const PF_PixelFloat& p = world.pixel_float(x, y);
          const float v[4] = {p.red, p.green, p.blue, p.alpha};
          for (int i = 0; i < 4; ++i) s[i] = float_to16(v[i]);
          break;
        }
      }
      if (eight_bit) {
        const int at[4] = {order.r, order.g, order.b, order.a};
        if (world.depth() == host::Depth::thirty_two) {
          const PF_PixelFloat& p = world.pixel_float(x, y);
          const float v[4] = {p.red, p.green, p.blue, p.alpha};
          for (int i = 0; i < 4; ++i) out[at[i]] = static_cast<std::byte>(float_to8(v[i]));
        } else {
          for (int i = 0; i < 4; ++i) {
            out[at[i]] =
                static_cast<std::byte>((static_cast<std::uint32_t>(s[i]) * 255 + 32767) / 65535);
          }
        }
      } else {
        for (int i = 0; i < 4; ++i) store16(out + 2 * i, s[i]);
      }
    }
  }
}

}  // namespace orvanel::cli
