#pragma once

#include <string_view>

namespace VTR::detail {

// Writes one line to standard output and flushes it at once. Never throws: a
// line that cannot be written is dropped.
void console_line(std::string_view text) noexcept;

}  // namespace VTR::detail
