#pragma once

// Still images read and written in this process, without ffmpeg: PNG, JPEG,
// BMP and TGA in; PNG (8 or 16 bits per sample), BMP and TGA (8 bits) out.
// Image sequences then need no helper program at all, and a folder of frames
// costs no process start per frame. Other formats go through ffmpeg as
// videos do. 16-bit samples are little-endian in memory.

#include <cstddef>
#include <filesystem>

#include "orvanel/cli/media.h"
#include "orvanel/cli/pixels.h"

namespace orvanel::cli {

// Whether the file's extension is one this file decodes.
bool reads_image_itself(const std::filesystem::path& file);
// Whether frames of this layout can be written to the file's format here.
bool writes_image_itself(const std::filesystem::path& file, RawFormat format);

// The picture's size; InputError when the file cannot be read or decoded.
MediaInfo probe_image(const std::filesystem::path& file);

// Decodes the image into `frame` (width * height pixels of `format`, `size`
// bytes); InputError when it cannot, or when its size is not the frame's.
void read_image(const std::filesystem::path& file, int width, int height, RawFormat format,
                std::byte* frame, std::size_t size);

// Encodes the frame into the file, replacing it; OutputError when it cannot.
void write_image(const std::filesystem::path& file, int width, int height, RawFormat format,
                 const std::byte* frame);

}  // namespace orvanel::cli
