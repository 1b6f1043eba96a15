#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace VTR::detail {

// When a thread waiting for its turn must wake up by itself: at `deadline`,
// or sooner to ask its give-up hook every `check_every`; nothing when it has
// neither, so that it waits without a time-out. A condition variable handed
// the largest time point instead converts it to the system clock with a
// signed overflow where the library cannot wait on the steady clock itself
// (mingw-w64's libstdc++), and then either never wakes or spins.
inline std::optional<std::chrono::steady_clock::time_point> turn_wake_time(
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline,
    bool asks_give_up, std::chrono::milliseconds check_every) {
  const bool has_deadline = deadline != std::chrono::steady_clock::time_point::max();
  if (asks_give_up) {
    const auto check = now + check_every;
    return has_deadline ? std::min(deadline, check) : check;
  }
  if (has_deadline) return deadline;
  return std::nullopt;
}

}  // namespace VTR::detail
