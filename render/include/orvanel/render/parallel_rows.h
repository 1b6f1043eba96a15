#pragma once

// Applies a per-pixel routine to a rectangle that exists in two strided
// buffers, spreading the rows over the standard library's thread pool.

#include <cstddef>
#include <cstdint>

namespace orvanel::render {

// One pixel's work: context, column, row, source pixel, destination pixel.
// The return value is ignored.
using PixelConverter = int (*)(void* context, std::uint32_t x, std::uint32_t y,
                               const std::uint8_t* source, std::uint8_t* destination);

// A pixel of which only the size matters; the iteration hands out raw pointers.
template <std::size_t Bytes>
struct RawPixel {
  std::uint8_t bytes[Bytes];
};

// Runs routine(context, x, y, source pixel, destination pixel) for every pixel
// of a width x height rectangle; row y starts at base + y * pitch (signed, so a
// negative pitch walks upwards in memory). Returns true, having touched
// nothing, when it refuses its arguments (a null pointer, an empty rectangle, a
// pitch shorter than a row), with the reason on standard error; false once
// every pixel is done.
//
// Instantiated for the pixel-size pairs the conversions between host worlds
// (4, 8, 16 bytes) and engine images (3, 4, 12, 16 bytes) use; see
// parallel_rows.cpp for the list.
template <typename InPixel, typename OutPixel>
bool iterateParallelRaw(PixelConverter routine, void* context, const std::uint8_t* source,
                        std::int64_t source_pitch, std::uint8_t* destination,
                        std::int64_t destination_pitch, std::int32_t width, std::int32_t height);

}  // namespace orvanel::render
