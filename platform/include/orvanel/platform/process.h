#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvanel::platform {

// Variables given to a started program on top of this process's own
// environment, as name and value; a name that is there already takes the
// given value.
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

struct StartResult {
  bool started = false;
  int error = 0;  // errno, or GetLastError() on Windows, of a failed start
};

// Starts a program that is not watched afterwards and outlives this process.
// - argv[0] is the program's path, used as it is (no PATH search, no shell);
//   a relative path is taken from this process's current folder.
// - The child runs in `working_directory`, in a session of its own, with
//   this process's environment and `additions`, standard input inherited,
//   standard output and error both on `output_fd` (the null device when it
//   is negative), no other descriptor, default signal handling and no
//   blocked signal.
// - A start that fails (missing or non-executable program, missing working
//   folder, no process left) reports the errno of the failing call.
// - The intermediate process is reaped before returning: no zombie is left,
//   and the program is not a child of this process.
// - It returns once the program has been executed or has failed to be; it
//   never waits on a descriptor that a process forked elsewhere in the host
//   (and not yet executing anything) may hold a copy of.
// On Windows: the program is named by its full path (no search, no ".exe"
// appended), its command line is argv quoted the way the C runtime splits it
// (argv[0] always in double quotes), it gets no console window and a process
// group of its own, only its standard handles are inherited, and no handle
// to it is kept.
StartResult start_detached_process(const std::vector<std::string>& argv,
                                   const std::string& working_directory, int output_fd,
                                   const EnvironmentAdditions& additions = {});

}  // namespace orvanel::platform
