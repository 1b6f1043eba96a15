#pragma once

#include <string>

namespace orvanel::platform {

// The full path of the running program (the host application), UTF-8; empty
// when the system cannot tell.
std::string executable_path();

}  // namespace orvanel::platform
