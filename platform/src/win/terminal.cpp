/*
 * Asks the C runtime whether the stream's descriptor is a character device.
 */
#include "orvanel/platform/terminal.h"

#include <io.h>

namespace orvanel::platform {

bool is_terminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

}  // namespace orvanel::platform
