#pragma once

// The render's progress on standard error: a redrawn bar on a terminal,
// plain lines otherwise.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace orvanel::cli {

class ProgressDisplay {
 public:
  ProgressDisplay(std::optional<long> total, bool enabled, std::FILE* stream = stderr);

  // Progress of frames still rendering, as a fraction of one frame each
  // summed (from the effect's progress callback).
  void set_partial(double frames_in_flight_done);
  void frame_done(long frame_number);
  // Ends the bar's line.
  void finish();

  // "12.3 fps", "01:05 left" figures for a summary.
  double frames_per_second() const;
  long done() const;

 private:
  void draw(bool force);
  std::string figures() const;

  std::optional<long> total_;
  bool enabled_;
  bool terminal_;
  std::FILE* stream_;
  mutable std::mutex lock_;
  long done_ = 0;
  double partial_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace orvanel::cli
