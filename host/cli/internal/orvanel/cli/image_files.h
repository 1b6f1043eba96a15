#pragma once

// Still images read and written in this process, without ffmpeg: PNG, JPEG,
// BMP and TGA in; PNG (8 or 16 bits per sample), BMP and TGA (8 bits) out.
// Image sequences then need no helper program at all, and a folder of frames
// costs no process start per frame. Other formats go through ffmpeg as
// videos do. 16-bit samples are little-endian in memory.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "orvanel/cli/media.h"
#include "orvanel/cli/pixels.h"

namespace orvanel::cli {

// Whether the file's extension is one this file decodes.
bool reads_image_itself(const std::filesystem::path& file);
// Whether frames of this layout can be written to the file's format here.
bool writes_image_itself(const std::filesystem::path& file, RawFormat format);

// The picture's size, from the file's header; InputError when the file
// cannot be read, is not a picture, or is beyond the limits of
// input_limits.h.
MediaInfo probe_image(const std::filesystem::path& file);

// A picture decoded in this process, four samples per pixel, 8 or 16 bits
// each, held until it is copied into a frame.
class DecodedImage {
 public:
  DecodedImage(std::filesystem::path file, int width, int height, bool wide, void* pixels);
  int width() const { return width_; }
  int height() const { return height_; }
  // Copies the picture into `frame` in `format` (`size` bytes); InputError
  // when the frame is not the picture's size.
  void copy_to(RawFormat format, std::byte* frame, std::size_t size) const;

 private:
  struct Free {
    void operator()(void* pixels) const;
  };
  std::filesystem::path file_;
  int width_;
  int height_;
  bool wide_;
  std::unique_ptr<void, Free> pixels_;
};

// Decodes the file, at 16 bits per sample when `format` carries them;
// InputError when it cannot, or when the picture is beyond the limits. The
// size is checked from the header before the picture is decoded.
DecodedImage decode_image(const std::filesystem::path& file, RawFormat format);

// Decodes the image into `frame` (width * height pixels of `format`, `size`
// bytes); InputError when it cannot, or when its size is not the frame's.
void read_image(const std::filesystem::path& file, int width, int height, RawFormat format,
                std::byte* frame, std::size_t size);

// Encodes the frame into the file, replacing it; OutputError when it cannot.
void write_image(const std::filesystem::path& file, int width, int height, RawFormat format,
                 const std::byte* frame);

}  // namespace orvanel::cli
