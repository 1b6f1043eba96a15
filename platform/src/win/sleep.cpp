#include "orvanel/platform/sleep.h"

#include <windows.h>

namespace orvanel::platform {

void sleep_for(std::chrono::milliseconds duration) {
  // Sleep() may wake up to a timer tick early: wait out the rest against the
  // steady clock.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    ::Sleep(static_cast<DWORD>(left.count()));
  }
}

}  // namespace orvanel::platform
