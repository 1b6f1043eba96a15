#pragma once

// Where a render's time went: inside the effect's render commands, and in the
// host's own reading and writing of frames around them.

#include <chrono>
#include <string>
#include <vector>

namespace orvanel::cli {

using Milliseconds = std::chrono::duration<double, std::milli>;

struct FrameTiming {
  long frame = 0;
  Milliseconds render{};     // SMART_PRE_RENDER + SMART_RENDER, or RENDER
  Milliseconds collected{};  // since the run began, when the frame was handed to the writer
};

struct RunTiming {
  std::vector<FrameTiming> frames;  // in output order
  Milliseconds input{};             // decoder pipe and conversion into the host's worlds
  Milliseconds output{};            // conversion out of the worlds and the encoder pipe
  Milliseconds wall{};              // from the first frame read to the output closed
};

// Adds the time since construction to a total when it goes out of scope.
class ScopedTimer {
 public:
  explicit ScopedTimer(Milliseconds& total)
      : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { total_ += std::chrono::steady_clock::now() - start_; }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Milliseconds& total_;
  std::chrono::steady_clock::time_point start_;
};

// One line per frame, then a summary line; every line starts with
// "orvanel-render: timing: ".
std::string timing_report(const RunTiming& timing);

}  // namespace orvanel::cli
