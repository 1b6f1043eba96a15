#pragma once

// Signals that a command-line program handles itself.

namespace orvanel::platform {

using InterruptHandler = void (*)(int);

// Calls `handler` on the first interrupt from the terminal (Ctrl-C; on
// Windows the C runtime's SIGINT, which also resets the handler before it
// runs); a second one ends the program as usual. The handler runs as a
// signal handler: it may only set a lock-free atomic.
void handle_first_interrupt(InterruptHandler handler);

// A write to a pipe whose reader has gone then fails instead of ending the
// program (SIGPIPE). Windows has no such signal: a failed write is an error
// there anyway.
void ignore_broken_pipes();

}  // namespace orvanel::platform
