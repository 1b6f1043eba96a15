#pragma once

// Reading frames from a still image, a folder of images or a video, and
// writing them to an image, a folder or a video: common still-image formats
// in this process (image_files.h), everything else through ffmpeg pipes of
// raw frames.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanel/cli/pixels.h"
#include "orvanel/platform/child_process.h"

namespace orvanel::cli {

// Input that cannot be read; the message says why.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Output that cannot be written.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MediaInfo {
  int width = 0;
  int height = 0;
  std::optional<long> frame_count;           // unknown for some containers
  std::string frame_rate = "25";             // as ffmpeg writes it, e.g. "30000/1001"
  std::vector<std::filesystem::path> files;  // the images of a folder input
};

bool has_image_extension(const std::filesystem::path& path);

// What the input holds; InputError when ffprobe cannot read it, it holds no
// picture, or its pictures are beyond the limits of input_limits.h. A video's
// size is the one ffmpeg decodes it to: turned by the rotation it is to be
// shown with.
MediaInfo probe_input(const std::filesystem::path& input);

// Whether a stream shown turned by `degrees` (as ffprobe reports the display
// rotation, either way round) is decoded by ffmpeg with width and height
// swapped: within a degree of a quarter or three quarters of a turn, as
// ffmpeg's own rotation on decoding takes it.
bool rotation_swaps_sides(double degrees);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Decodes the next frame into memory of the source's own where the source
  // decodes it itself (still images), so that a caller can take the frame's
  // memory only once the file has proved to be a picture; false at the end
  // when that is known. InputError when the frame cannot be decoded. next()
  // then delivers that frame.
  virtual bool prepare() { return true; }
  // Fills frame[0, size) (width * height raw pixels); false at the end.
  virtual bool next(std::byte* frame, std::size_t size) = 0;
  bool next(std::vector<std::byte>& frame) { return next(frame.data(), frame.size()); }
  // Makes a next() running on another thread return soon; stop() follows.
  virtual void interrupt() {}
  // Stops reading early.
  virtual void stop() = 0;
};

std::unique_ptr<FrameSource> open_source(const std::filesystem::path& input, const MediaInfo& info,
                                         RawFormat format);

enum class OutputKind { video, image, folder };
OutputKind output_kind(const std::filesystem::path& output);

class FrameSink {
 public:
  FrameSink(const std::filesystem::path& output, OutputKind kind, const MediaInfo& info,
            RawFormat format);
  ~FrameSink();
  // OutputError when ffmpeg stopped taking frames.
  void write(const std::byte* frame, std::size_t size);
  // Closes ffmpeg's input so that it finalises the file; OutputError when it
  // then reports a failure.
  void finish();
  long frames_written() const { return written_; }

 private:
  // Where frame `number` (from 1) goes as an image.
  std::filesystem::path image_path(long number) const;

  std::unique_ptr<platform::ChildProcess> ffmpeg_;  // none when the images are written here
  std::filesystem::path output_;
  OutputKind kind_;
  int width_;
  int height_;
  RawFormat format_;
  long written_ = 0;
};

}  // namespace orvanel::cli
