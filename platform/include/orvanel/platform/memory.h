#pragma once

#include <cstdint>

namespace orvanel::platform {

// The machine's physical memory in bytes; 0 when the system does not tell.
std::uint64_t physical_memory_bytes();

}  // namespace orvanel::platform
