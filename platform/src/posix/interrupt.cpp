/*
 * Sets the process's reaction to SIGINT and SIGPIPE.
 */
#include "orvanel/platform/interrupt.h"

#include <signal.h>

namespace orvanel::platform {

void handle_first_interrupt(InterruptHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The default action returns once the handler is entered, so a second SIGINT ends the process.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void ignore_broken_pipes() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvanel::platform
