#pragma once

// What ChildProcess asks of each system's half about a child it started,
// which src/posix/ and src/win/ each define.

#include <cstdint>

namespace orvanel::platform::detail {

// Waits for the child to end: its exit status, 128 + the signal that ended
// it, or -1 when the system cannot tell.
int wait_for_child(std::intptr_t child);

// Asks the child to stop now.
void terminate_child(std::intptr_t child);

// Lets go of what names the child once it is no longer waited for.
void release_child(std::intptr_t child);

}  // namespace orvanel::platform::detail
