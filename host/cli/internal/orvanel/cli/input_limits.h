#pragma once

// The largest inputs orvanel-render takes, checked from a file's header or
// ffprobe's report before anything frame-sized is allocated: a header of a
// few bytes can claim any size, and the frames of a run multiply it by the
// depth and the frames in flight.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "orvanel/host/world.h"

namespace orvanel::cli {

// Sides beyond this cannot travel to the engine (its image record holds
// 16-bit sizes).
inline constexpr int kMaxPictureSide = 65535;
// 134 million pixels (16384 x 8192, a 2 GiB world at 32 bits): five times
// an 8K frame, and what stb decodes into fewer than 2^31 bytes at 16 bits.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 27;
// An image file read whole; the largest picture above, uncompressed at 16
// bits per sample, fits.
inline constexpr std::uintmax_t kMaxImageFileBytes = std::uintmax_t{1} << 30;

// Frames read ahead of those in flight, and rendered frames that wait for
// the writer beside the one it writes.
inline constexpr int kReadAhead = 2;
inline constexpr int kWriteBehind = 3;

// InputError naming the file when the picture is empty or beyond the limits.
void check_picture_size(const std::filesystem::path& file, int width, int height);

// The worlds a run of `frames` frames (when known) with `threads` in flight
// holds at once at the most: every frame in flight and those read ahead on
// the input side; on the output side the frames in flight, as many finished
// ones waiting for an earlier frame, those queued for the writer and the one
// it writes. No side holds more worlds than there are frames.
int worlds_held(int threads, std::optional<long> frames);

// The least memory that `worlds` worlds of the picture's size and depth and
// one decoded picture (16 bits per sample, four samples) take.
std::uint64_t frames_memory_bytes(int width, int height, host::Depth depth, int worlds);

// InputError naming the file, with the need and what to change, when
// `needed` is more than `available` (0: unknown, nothing is checked).
void check_frames_memory(const std::filesystem::path& file, int width, int height,
                         std::uint64_t needed, std::uint64_t available);

}  // namespace orvanel::cli
