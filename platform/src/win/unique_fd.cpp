#include "orvanel/platform/unique_fd.h"

#include <io.h>

namespace orvanel::platform {

// On Windows a descriptor is the C runtime's wrapper of a system handle;
// closing it closes the handle.

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

}  // namespace orvanel::platform
