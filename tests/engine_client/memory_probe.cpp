#include "memory_probe.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#else
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#endif

namespace vtr_test {

#ifdef _WIN32

// The commit charge: the same figure as the private bytes, which Wine
// leaves at zero.
std::size_t committed_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

// The system keeps a peak it never lowers: a thread samples instead.
struct PeakMemory::Watch {
  std::size_t base = committed_bytes();
  std::atomic<std::size_t> peak{base};
  std::atomic<bool> stop{false};
  std::thread sampler{[this] {
    while (!stop) {
      const std::size_t now = committed_bytes();
      std::size_t seen = peak;
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }};
  ~Watch() {
    stop = true;
    sampler.join();
  }
};

std::size_t PeakMemory::peak_growth() {
  const std::size_t peak = std::max(watch_->peak.load(), committed_bytes());
  return peak > watch_->base ? peak - watch_->base : 0;
}

#else

namespace {

std::size_t status_bytes(const char* name) {
  std::ifstream in("/proc/self/status");
  const std::size_t length = std::strlen(name);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

}  // namespace

std::size_t committed_bytes() {
  return status_bytes("VmData");
}

// The kernel keeps the peak of resident memory; writing 5 to clear_refs
// lowers it to the present.
struct PeakMemory::Watch {
  Watch() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base = status_bytes("VmRSS");
  }
  std::size_t base = 0;
};

std::size_t PeakMemory::peak_growth() {
  const std::size_t peak = status_bytes("VmHWM");
  return peak > watch_->base ? peak - watch_->base : 0;
}

#endif

PeakMemory::PeakMemory() : watch_(std::make_unique<Watch>()) {}
PeakMemory::~PeakMemory() = default;

}  // namespace vtr_test
