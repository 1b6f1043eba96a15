#include "orvanel/platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvanel::platform {

bool append_to_file(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace orvanel::platform
