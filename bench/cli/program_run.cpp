/*
 * Runs a program in a child process, collects its output through one pipe and reads its CPU times
 * from /proc. The order matters: the pipe is drained first, so that the program cannot stall on a
 * full pipe; then its exit is awaited without reaping, the times are read, and the last wait reaps
 * it, after which its /proc entry is gone.
 */
#include "program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace orvanel::bench {
namespace {

struct StatTimes {
  double own_ms = 0;
  double children_ms = 0;
};

// utime, stime, cutime and cstime of /proc/PID/stat (fields 14 to 17). The
// command name (field 2) may hold spaces and parentheses: fields are counted
// from the last ')'.
StatTimes stat_times(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("cannot read /proc stat");
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  double ticks[4] = {};
  // The text after ')' begins at field 3, so the count does too, and field 14 lands in ticks[0].
  // At 100 ticks a second, a utime of 7 and an stime of 3 make 100 ms of own time.
  for (int number = 3; number <= 17 && fields >> field; ++number) {
    if (number >= 14) ticks[number - 14] = std::strtod(field.c_str(), nullptr);
  }
  const double ms_per_tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {(ticks[0] + ticks[1]) * ms_per_tick, (ticks[2] + ticks[3]) * ms_per_tick};
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProgramRun run;
  char buffer[4096];
  // End of file comes once no copy of the write end is open, which is why the parent closes its
  // own before reading.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Waited for without reaping: the zombie's stat still holds its times.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw std::runtime_error("waitid failed");
  }
  const StatTimes times = stat_times(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.own_cpu_ms = times.own_ms;
  run.children_cpu_ms = times.children_ms;
  return run;
}

}  // namespace orvanel::bench
