/*
 * Returns the kernel's thread id through the raw gettid system call.
 */
#include "orvanel/platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace orvanel::platform {

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

}  // namespace orvanel::platform
