#pragma once

#include <chrono>

namespace orvanel::platform {

// Sleeps on the monotonic clock for at least `duration`, also when signals
// interrupt the sleep.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace orvanel::platform
