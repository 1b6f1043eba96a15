#include "orvanel/platform/interrupt.h"

#include <signal.h>

namespace orvanel::platform {

void handle_first_interrupt(InterruptHandler handler) {
  // The C runtime resets the handler before it runs, as SA_RESETHAND does.
  signal(SIGINT, handler);
}

void ignore_broken_pipes() {}

}  // namespace orvanel::platform
