/*
 * Turns a run's measured times into text, a line for each frame in the order stored and then one
 * of totals, summing the render times on the way.
 */
#include "orvanel/cli/run_timing.h"

#include <cstdio>

namespace orvanel::cli {

std::string timing_report(const RunTiming& timing) {
  std::string text;
  char line[256];
  Milliseconds render{};
  for (const FrameTiming& frame : timing.frames) {
    render += frame.render;
    std::snprintf(line, sizeof line,
                  "orvanel-render: timing: frame %ld: %.3f ms in render, collected at %.3f ms\n",
                  frame.frame, frame.render.count(), frame.collected.count());
    text += line;
  }
  const std::size_t count = timing.frames.size();
  // Frames rendered side by side each add their full time, so the render sum can exceed the run's.
  // No frames give an average of 0.0 instead of a division by zero.
  std::snprintf(line, sizeof line,
                "orvanel-render: timing: %zu frame%s: %.3f ms in render (%.3f ms per frame), "
                "%.3f ms reading input, %.3f ms writing output, %.3f ms in all\n",
                count, count == 1 ? "" : "s", render.count(),
                count == 0 ? 0.0 : render.count() / static_cast<double>(count),
                timing.input.count(), timing.output.count(), timing.wall.count());
  text += line;
  return text;
}

}  // namespace orvanel::cli
