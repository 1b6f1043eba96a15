/*
 * Keeps the count of finished frames and the part done of those in flight under one lock, and
 * shows both on a stream. A terminal gets one line redrawn in place; any other stream gets a line
 * per finished frame and nothing for partial progress. figures and draw take no lock themselves,
 * so their callers must hold it.
 */
#include "orvanel/cli/progress.h"

#include <algorithm>
#include <cmath>

#include "orvanel/platform/terminal.h"

namespace orvanel::cli {
namespace {

std::string clock_text(double seconds) {
  // Negative time counts as zero, and minutes run on past 59: 3725 seconds give 62:05.
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::optional<long> total, bool enabled, std::FILE* stream)
    : total_(total),
      enabled_(enabled),
      terminal_(platform::is_terminal(stream)),
      stream_(stream),
      start_(std::chrono::steady_clock::now()) {}

void ProgressDisplay::set_partial(double frames_in_flight_done) {
  std::lock_guard guard(lock_);
  partial_ = frames_in_flight_done;
  draw(false);
}

void ProgressDisplay::frame_done(long frame_number) {
  std::lock_guard guard(lock_);
  ++done_;
  if (!enabled_) return;
  if (terminal_) {
    draw(true);
  } else {
    std::fprintf(stream_, "frame %ld done, %s\n", frame_number, figures().c_str());
    std::fflush(stream_);
  }
}

void ProgressDisplay::finish() {
  std::lock_guard guard(lock_);
  // Ends the redrawn line so that later output starts on a fresh one; with drawn_ cleared below, a
  // second call adds no newline.
  if (enabled_ && terminal_ && drawn_) {
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }
  drawn_ = false;
}

double ProgressDisplay::frames_per_second() const {
  std::lock_guard guard(lock_);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Whole frames only; the rate in figures counts partial ones too.
  return elapsed > 0 ? static_cast<double>(done_) / elapsed : 0.0;
}

long ProgressDisplay::done() const {
  std::lock_guard guard(lock_);
  return done_;
}

std::string ProgressDisplay::figures() const {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double progressed = static_cast<double>(done_) + partial_;
  const double fps = elapsed > 0 ? progressed / elapsed : 0.0;
  char text[96];
  std::string result = std::to_string(done_);
  if (total_) result += "/" + std::to_string(*total_);
  std::snprintf(text, sizeof text, " frames, %.2f fps", fps);
  result += text;
  // With 10 of 40 frames done, 2.0 in flight and 6 seconds gone, 12 / 6 gives 2 fps and 28 / 2
  // gives 00:14 left.
  if (total_ && fps > 0) {
    result += ", " + clock_text((static_cast<double>(*total_) - progressed) / fps) + " left";
  }
  return result;
}

void ProgressDisplay::draw(bool force) {
  if (!enabled_ || !terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // Drops partial updates that come within 100 ms of the last drawing.
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  constexpr int kWidth = 30;
  std::string bar;
  if (total_ && *total_ > 0) {
    const double fraction = std::clamp(
        (static_cast<double>(done_) + partial_) / static_cast<double>(*total_), 0.0, 1.0);
    // Rounded down, so 10 of 40 frames fill 7 of the 30 cells.
    const int filled = static_cast<int>(fraction * kWidth);
    bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
  }
  // Erases the old line first, as a shorter text would leave its tail behind.
  std::fprintf(stream_, "\r\033[K%s%s", bar.c_str(), figures().c_str());
  std::fflush(stream_);
  drawn_ = true;
}

}  // namespace orvanel::cli
