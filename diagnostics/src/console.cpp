#include "orvanel/diagnostics/console.h"

#include <cstdio>
#include <string>

namespace orvanel::diagnostics {
namespace {

void write_at_once(std::string_view text, std::FILE* stream) noexcept {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void write_line(std::string_view prefix, std::string_view text) noexcept {
  try {
    // One write call per line, so lines of concurrent frames do not interleave.
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    write_at_once(line, stdout);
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

void error_console_lines(std::string_view lines) noexcept {
  write_at_once(lines, stderr);
}

}  // namespace orvanel::diagnostics
