#pragma once

#include <cstdint>

namespace orvanel::engine_server {

// The variable of the server's environment that names the port it listens
// on: the server is started for the port its client talks to, never on a
// port of its own choosing.
inline constexpr const char* kServerPortVariable = "VANTIR_PORT";

// Starts the engine's server from its installation, detached, for `port`:
// the process is not watched and outlives the caller. Its output goes to
// "launcher.log" in the user temp folder's "Logs", emptied at each launch.
// The server's output is unbuffered (PYTHONUNBUFFERED=1 in its own
// environment; the host's environment is left as it is).
// Every step and failure is written as a "[VTR] " console line; nothing is
// raised, so the caller cannot tell a start from a failed one.
void launch_server(std::int32_t port) noexcept;

}  // namespace orvanel::engine_server
