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
// Every step and failure is written as a "[VTR] " console line; nothing is
// raised, so the caller cannot tell a start from a failed one.
void launch_server(std::int32_t port) noexcept;

// Puts PYTHONUNBUFFERED=1, which the server needs, into this process's
// environment. Global set-up calls it while no other thread of the plug-in
// runs: adding a variable may move the whole environment, which threads that
// read it at that moment (every log line does) could find freed. The launch,
// on a render thread, then finds the value in place and changes nothing.
void prepare_server_environment() noexcept;

}  // namespace orvanel::engine_server
