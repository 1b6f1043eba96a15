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

#include "orvanel/cli/frame_names.h"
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
  // A video whose frames come at a constant rate, so that frame N is at a
  // known time, in a container that seeks to a key frame before a time; any
  // other is read from its start to the first frame wanted.
  bool seekable = false;
  // Seconds from the file's start to its first picture (audio may start
  // first).
  double picture_offset = 0;
  int audio_streams = 0;
};

// The seconds of `frames` frames at `frame_rate` ("30000/1001", "25");
// nullopt when the rate is not a positive number.
std::optional<double> frames_to_seconds(long frames, const std::string& frame_rate);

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

// The frames from `first_frame` (counted from 0) on. A seekable video is
// sought by time, half a frame early so that rounding of the frames'
// times cannot lose the first one; ffmpeg decodes from the key frame before
// and drops what comes before that time.
std::unique_ptr<FrameSource> open_source(const std::filesystem::path& input, const MediaInfo& info,
                                         RawFormat format, long first_frame = 0);

// A folder or an image file name with a number pattern (sequence) hold one
// file per frame; an image holds one frame.
enum class OutputKind { video, image, folder, sequence };
OutputKind output_kind(const std::filesystem::path& output);

struct SinkSettings {
  long first_number = 1;  // the file number of the source's frame 0 (folder, sequence)
  // A video takes the audio streams of this input, cut to the frames
  // rendered: from `first_frame` on, `frame_count` frames (to the end when
  // unknown).
  std::optional<std::filesystem::path> audio_from;
  long first_frame = 0;
  std::optional<long> frame_count;
};

class FrameSink {
 public:
  FrameSink(const std::filesystem::path& output, OutputKind kind, const MediaInfo& info,
            RawFormat format, const SinkSettings& settings = {});
  ~FrameSink();
  // Writes the source's frame `frame`. A frame of a folder or sequence is
  // written under a partial name and renamed, so that a run killed halfway
  // leaves no file that looks finished. OutputError when it cannot be
  // written.
  void write(long frame, const std::byte* pixels, std::size_t size);
  // Where the source's frame `frame` goes as an image.
  std::filesystem::path image_path(long frame) const;
  // Closes ffmpeg's input so that it finalises the file; OutputError when it
  // then reports a failure.
  void finish();
  long frames_written() const { return written_; }

 private:
  void write_image_file(long frame, const std::byte* pixels, std::size_t size);

  std::unique_ptr<platform::ChildProcess> ffmpeg_;  // none when the images are written here
  std::filesystem::path output_;
  OutputKind kind_;
  FrameNames names_;
  int width_;
  int height_;
  RawFormat format_;
  long written_ = 0;
};

}  // namespace orvanel::cli
