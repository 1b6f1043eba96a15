/*
 * Appends data through a descriptor held only for the call.
 */
#include "orvanel/platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include "orvanel/platform/descriptor_io.h"

namespace orvanel::platform {

bool append_to_file(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write_all(fd, data);
  // close comes first so that it runs even after a failed write.
  return ::close(fd) == 0 && ok;
}

}  // namespace orvanel::platform
