/*
 * Turns C runtime descriptors into system handles and passes the work to the handle-level calls.
 * Bytes skip the runtime's text translation, and a descriptor without a handle makes a write fail
 * and a read return zero.
 */
#include "orvanel/platform/descriptor_io.h"

#include <io.h>
#include <windows.h>

#include "handle_io.h"

namespace orvanel::platform {
namespace {

// A negative descriptor never reaches the C runtime, whose check of it would
// end the program.
HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  const HANDLE to = handle_of(fd);
  if (to == INVALID_HANDLE_VALUE) return false;
  return win::write_all(to, data, size);
}

bool write_all(int fd, std::string_view data) {
  return write_all(fd, data.data(), data.size());
}

std::size_t read_full(int fd, void* data, std::size_t size) {
  const HANDLE from = handle_of(fd);
  if (from == INVALID_HANDLE_VALUE) return 0;
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t got = win::read_some(from, bytes + done, size - done);
    // End of file and a read error look alike here: the caller sees a short count.
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace orvanel::platform
