#pragma once

#include <cstddef>
#include <memory>

namespace vtr_test {

// Whether the process's memory figures mean anything in this build: the
// sanitizers keep freed blocks in quarantine and shadow every byte.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMemoryIsMeasurable = false;
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif

// Memory the process holds for its own data, touched or not: what an
// allocation takes from the system the moment it is made (Linux: VmData;
// Windows: the commit charge).
std::size_t committed_bytes();

// The most memory the process held in use between start and peak_growth,
// above what it held at the start (Linux: resident memory, whose peak the
// kernel keeps; Windows: the commit charge, sampled every millisecond).
class PeakMemory {
 public:
  PeakMemory();
  ~PeakMemory();
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  std::size_t peak_growth();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace vtr_test
