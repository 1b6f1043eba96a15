/*
 * Opens a file for writing, emptied if it exists, and returns either its descriptor or the errno.
 */
#include "orvanel/platform/output_file.h"

#include <fcntl.h>

#include <cerrno>

namespace orvanel::platform {

CreatedFile create_or_truncate(const std::string& path) {
  CreatedFile result;
  int fd;
  do {
    // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
  } else {
    result.file.reset(fd);
  }
  return result;
}

}  // namespace orvanel::platform
