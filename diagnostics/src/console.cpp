#include "orvanel/diagnostics/console.h"

#include <cstdio>
#include <string>

namespace orvanel::diagnostics {
namespace {

void write_line(std::string_view prefix, std::string_view text) noexcept {
  try {
    // One write call per line, so lines of concurrent frames do not interleave.
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
    // Out of memory: the line is dropped.
  }
}

}  // namespace

void console_line(std::string_view text) noexcept {
  write_line({}, text);
}

void vtr_console_line(std::string_view text) noexcept {
  write_line("[VTR] ", text);
}

}  // namespace orvanel::diagnostics
