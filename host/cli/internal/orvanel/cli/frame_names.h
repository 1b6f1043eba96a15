#pragma once

// The file names of an image-sequence output. A frame's file carries the
// frame's number in the source, not its place in the run, so that renders of
// parts of a clip into one place form one sequence.

#include <filesystem>
#include <string>

namespace orvanel::cli {

// Whether a file name holds a frame-number pattern: %d, %0Nd or a run of #.
bool has_number_pattern(const std::filesystem::path& file);

class FrameNames {
 public:
  // `output` is a folder (frame_000001.png, ...) when `folder`, else a file
  // name with a number pattern. The source's frame 0 gets `first_number`.
  FrameNames(const std::filesystem::path& output, bool folder, long first_number);

  std::filesystem::path path(long source_frame) const;
  // Where the frame is written before it is renamed to path(): hidden, in
  // the same folder (a rename within a file system replaces at once), with
  // the same extension (the encoder is chosen by it), and this run's own.
  std::filesystem::path partial_path(long source_frame) const;

 private:
  std::filesystem::path folder_;
  std::string prefix_;
  std::string suffix_;
  int digits_ = 6;
  long first_number_ = 1;
};

}  // namespace orvanel::cli
