/*
 * Asks /proc for the running program's path; empty on failure.
 */
#include "orvanel/platform/executable.h"

#include <limits.h>
#include <unistd.h>

namespace orvanel::platform {

std::string executable_path() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink truncates silently, so a full buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace orvanel::platform
