#include "console.h"

#include <cstdio>
#include <string>

namespace VTR::detail {

void console_line(std::string_view text) noexcept {
  try {
    // One write call per line, so lines of concurrent frames do not interleave.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
    // Out of memory: the line is dropped.
  }
}

}  // namespace VTR::detail
