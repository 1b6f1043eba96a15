#pragma once

// Console lines: the engine client and the server management report on the
// host process's standard output rather than in the plug-in log, most lines
// beginning with "[VTR] ".

#include <string_view>

namespace orvanel::diagnostics {

// Writes text as one line on standard output and flushes it at once. Never
// throws: a line that cannot be written is dropped.
void console_line(std::string_view text) noexcept;

// console_line("[VTR] " + text).
void vtr_console_line(std::string_view text) noexcept;

}  // namespace orvanel::diagnostics
