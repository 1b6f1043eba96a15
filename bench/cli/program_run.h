#pragma once

// Runs a program to its end and tells its own CPU time apart from that of
// the children it waited for: getrusage(RUSAGE_CHILDREN) and wait4 add the
// two together, so the program is left a zombie for a moment and its
// /proc/PID/stat read before it is reaped.

#include <string>
#include <vector>

namespace orvanel::bench {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error, interleaved
  // User + system time in milliseconds, at the clock tick's resolution (10 ms
  // on Linux): the program's own threads, and the children it waited for.
  double own_cpu_ms = 0;
  double children_cpu_ms = 0;
};

// Runs argv[0] (a path) with argv; std::runtime_error when it cannot start.
ProgramRun run_program(const std::vector<std::string>& argv);

}  // namespace orvanel::bench
