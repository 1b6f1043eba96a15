#pragma once

// Console lines: the engine client and the server management report on the
// host process's standard output rather than in the plug-in log, most lines
// beginning with "[VTR] ". The pixel-row iteration alone reports on standard
// error.

#include <string_view>

namespace orvanel::diagnostics {

// Writes text as one line on standard output and flushes it at once. Never
// throws: a line that cannot be written is dropped.
void console_line(std::string_view text) noexcept;

// console_line("[VTR] " + text).
void vtr_console_line(std::string_view text) noexcept;

// Writes text that holds whole lines, each ended by its own line break, on
// standard error in one write and flushes it at once, so that the lines of
// concurrent frames stay whole. Never throws.
void error_console_lines(std::string_view lines) noexcept;

}  // namespace orvanel::diagnostics
