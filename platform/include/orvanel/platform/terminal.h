#pragma once

#include <cstdio>

namespace orvanel::platform {

// True when the stream writes to a terminal (a console on Windows), where a
// progress line may be redrawn in place.
bool is_terminal(std::FILE* stream);

}  // namespace orvanel::platform
