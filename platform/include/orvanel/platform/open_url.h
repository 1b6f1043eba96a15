#pragma once

#include <string>

namespace orvanel::platform {

// Hands a web address to the desktop's opener, not waited for: on POSIX
// xdg-open found on PATH, started detached without a shell; on Windows the
// shell's "open" verb, which takes only http and https addresses. False when
// no opener could be started.
bool open_url(const std::string& address);

}  // namespace orvanel::platform
