#pragma once

#include <atomic>

namespace orvanel::engine_server {

// Starts the engine's server from its installation, detached: the process is
// not watched and outlives the caller. Its output goes to "launcher.log" in
// the user temp folder's "Logs", emptied at each launch. Every step and
// failure is written as a "[VTR] " console line; nothing is raised. As its
// last act, whether the start worked or not, `server_start_attempted` is set.
//
// Takes the flag rather than the engine client so that this library does not
// depend on the client that calls it.
void launch_server(std::atomic<bool>& server_start_attempted) noexcept;

// Puts PYTHONUNBUFFERED=1, which the server needs, into this process's
// environment. Global set-up calls it while no other thread of the plug-in
// runs: adding a variable may move the whole environment, which threads that
// read it at that moment (every log line does) could find freed. The launch,
// on a render thread, then finds the value in place and changes nothing.
void prepare_server_environment() noexcept;

}  // namespace orvanel::engine_server
