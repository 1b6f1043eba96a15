#include "console_line.h"

#include <iostream>
#include <string>

namespace orvanel::engine_server {

void console_line(std::string_view text) noexcept {
  try {
    // One write per line keeps lines of several threads from mixing.
    std::string line;
    line.reserve(text.size() + 7);
    line.append("[VTR] ").append(text).push_back('\n');
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  } catch (...) {
  }
}

}  // namespace orvanel::engine_server
