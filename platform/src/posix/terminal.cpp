/*
 * Asks isatty about the descriptor beneath a C stream.
 */
#include "orvanel/platform/terminal.h"

#include <unistd.h>

namespace orvanel::platform {

bool is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

}  // namespace orvanel::platform
