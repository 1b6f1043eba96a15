#include "orvanel/platform/memory.h"

#include <windows.h>

namespace orvanel::platform {

std::uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

}  // namespace orvanel::platform
