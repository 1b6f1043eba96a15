// The machine's physical memory, which orvanel-render weighs a clip's frames
// against, agrees with what the kernel lists in /proc/meminfo.

#include "orvanel/platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace orvanel::platform {
namespace {

// MemTotal from /proc/meminfo, in KiB; 0 when it is not there.
std::uint64_t meminfo_total_kib() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (fields >> name >> kib && name == "MemTotal:") return kib;
  }
  return 0;
}

TEST(PhysicalMemory, MatchesTheKernelsTotal) {
  const std::uint64_t bytes = physical_memory_bytes();
  ASSERT_GT(bytes, 0u);
  const std::uint64_t listed_kib = meminfo_total_kib();
  ASSERT_GT(listed_kib, 0u) << "no MemTotal in /proc/meminfo";
  // Both count whole pages of the same total; they differ by rounding only.
  const auto page_kib = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
  const std::uint64_t kib = bytes / 1024;
  EXPECT_LE(kib > listed_kib ? kib - listed_kib : listed_kib - kib, page_kib)
      << kib << " KiB against MemTotal " << listed_kib << " KiB";
}

}  // namespace
}  // namespace orvanel::platform
