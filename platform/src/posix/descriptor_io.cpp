/*
 * Loops over the POSIX read and write calls until the whole request is done, repeating a call that
 * a signal interrupted.
 */
#include "orvanel/platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace orvanel::platform {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write only the rest is offered: with 4 of 10 bytes taken, the next call gets
    // the last 6.
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  return write_all(fd, data.data(), data.size());
}

std::size_t read_full(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes that arrived before an error still count in the result.
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace orvanel::platform
