#pragma once

#include <string_view>

namespace orvanel::engine_server {

// Writes "[VTR] " + text as one line on standard output and flushes it.
// Never throws: a line that cannot be written is dropped.
void console_line(std::string_view text) noexcept;

}  // namespace orvanel::engine_server
