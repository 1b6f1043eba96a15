#pragma once

#include <chrono>

namespace VTR::detail {

// How long one attempt may go without a byte moving either way before the
// exchange fails as a transport failure. A working engine answers a queued
// call, a poll or a progress query within milliseconds, and even an engine
// that renders the frame before it answers sends something well within a
// minute; only a dead or wedged peer stays silent that long, and waiting
// longer would only freeze the host (every render thread and the parameter
// handlers wait behind the exchange's lock).
inline constexpr std::chrono::seconds kStallLimit{60};

// kStallLimit. Builds with test seams (ORVANEL_TEST_SEAMS) take
// ORVANEL_TEST_STALL_LIMIT_MS from the environment instead when it is set,
// so that tests need not wait a minute; the variable is read once.
std::chrono::milliseconds stall_limit();

}  // namespace VTR::detail
