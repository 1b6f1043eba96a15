/*
 * Widens the calling thread's 32-bit Windows id to 64 bits.
 */
#include "orvanel/platform/thread.h"

#include <windows.h>

namespace orvanel::platform {

std::uint64_t current_thread_id() {
  return ::GetCurrentThreadId();
}

}  // namespace orvanel::platform
