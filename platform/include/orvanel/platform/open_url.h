#pragma once

#include <string>

namespace orvanel::platform {

// Hands a web address to the desktop's opener (xdg-open found on PATH),
// started detached and not waited for; no shell is involved. False when no
// opener could be started.
bool open_url(const std::string& address);

}  // namespace orvanel::platform
