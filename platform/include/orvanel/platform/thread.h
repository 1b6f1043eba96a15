#pragma once

#include <cstdint>

namespace orvanel::platform {

// The operating system's id of the calling thread (the kernel thread id on
// Linux), as the log writes it.
std::uint64_t current_thread_id();

}  // namespace orvanel::platform
