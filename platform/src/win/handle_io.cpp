/*
 * Loops over WriteFile until all bytes are out, and wraps a single ReadFile, with both capped so
 * that the count fits a DWORD.
 */
#include "handle_io.h"

#include <algorithm>

namespace orvanel::platform::win {
namespace {

// One call moves at most this much: the count is a DWORD.
constexpr std::size_t kLargestCall = std::size_t{1} << 30;

}  // namespace

bool write_all(HANDLE to, const void* data, std::size_t size) {
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min(size, kLargestCall));
    DWORD written = 0;
    // A successful call that wrote nothing also ends the loop, which would otherwise never
    // advance.
    if (!::WriteFile(to, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    size -= written;
  }
  return true;
}

std::size_t read_some(HANDLE from, void* data, std::size_t size) {
  const auto chunk = static_cast<DWORD>(std::min(size, kLargestCall));
  DWORD got = 0;
  if (!::ReadFile(from, data, chunk, &got, nullptr)) return 0;
  return got;
}

}  // namespace orvanel::platform::win
