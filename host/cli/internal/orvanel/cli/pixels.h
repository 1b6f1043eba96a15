#pragma once

// Conversion between ffmpeg's packed RGBA frames and the host's ARGB worlds.
// 16-bit worlds run from 0 to 32768, not 65535.

#include <cstddef>
#include <cstdint>

#include "orvanel/host/world.h"

namespace orvanel::cli {

// The raw frame layout exchanged with ffmpeg: "argb" (8 bits per sample, the
// 8-bit world's own layout: frames go in and out without conversion), "rgba"
// or "rgba64le" (16 bits per sample).
enum class RawFormat { argb8, rgba8, rgba16 };

const char* ffmpeg_pixel_format(RawFormat format);
std::size_t raw_bytes_per_pixel(RawFormat format);
// The raw layout that carries a world of this depth without losing precision
// that ffmpeg can give.
RawFormat raw_format_for(host::Depth depth);

// True when frames of this layout are the world's own bytes: they can be read
// into and written from its memory as they are.
bool is_world_layout(RawFormat format, const host::World& world);

// `raw` holds width * height packed pixels of the world's size.
void raw_to_world(const std::byte* raw, RawFormat format, host::World& world);
void world_to_raw(const host::World& world, RawFormat format, std::byte* raw);

// 16-bit sample scales.
std::uint16_t full16_to_host16(std::uint16_t value);
std::uint16_t host16_to_full16(std::uint16_t value);

}  // namespace orvanel::cli
