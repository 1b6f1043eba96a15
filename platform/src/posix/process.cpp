#include "orvanel/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

extern char** environ;

#include "orvanel/platform/unique_fd.h"

namespace orvanel::platform {
namespace {

// Everything below that runs between fork() and exec() must be
// async-signal-safe: the caller's process may have other threads, and any of
// them may have held a lock of the allocator or of stdio at the fork.

[[noreturn]] void report_errno_and_exit(int pipe_fd, int error, int exit_status = 127) {
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t written = 0;
  while (written < sizeof error) {
    const ssize_t n = ::write(pipe_fd, bytes + written, sizeof error - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::_exit(exit_status);
}

// Moves a descriptor above the standard three so that installing the
// standard streams cannot overwrite it.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

void close_range_or_loop(unsigned first, unsigned last, long open_max) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  const long end = static_cast<long>(last) < open_max ? static_cast<long>(last) + 1 : open_max;
  for (long fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
}

void reset_signals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &default_action, nullptr);  // fails harmlessly for reserved numbers
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_program(const char* program, char* const* argv, char* const* envp,
                              const char* working_directory, int output_fd, int error_pipe,
                              long open_max) {
  error_pipe = above_standard_streams(error_pipe);
  if (error_pipe < 0) ::_exit(127);
  output_fd = above_standard_streams(output_fd);
  if (output_fd < 0) report_errno_and_exit(error_pipe, errno);
  if (::dup2(output_fd, STDOUT_FILENO) < 0 || ::dup2(output_fd, STDERR_FILENO) < 0) {
    report_errno_and_exit(error_pipe, errno);
  }
  if (::chdir(working_directory) != 0) report_errno_and_exit(error_pipe, errno);
  const auto pipe_number = static_cast<unsigned>(error_pipe);
  close_range_or_loop(STDERR_FILENO + 1, pipe_number - 1, open_max);
  close_range_or_loop(pipe_number + 1, UINT_MAX, open_max);
  reset_signals();
  ::execve(program, argv, envp);
  report_errno_and_exit(error_pipe, errno);
}

// Reads the error number a process sends over a pipe; 0 when the pipe closes
// empty, which means the program was executed.
int read_reported_error(int pipe_fd) {
  int error = 0;
  char* bytes = reinterpret_cast<char*>(&error);
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(pipe_fd, bytes + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return 0;
  return got == sizeof error ? error : EIO;
}

// The intermediate process: a new session, the program's process forked off
// and orphaned, and the outcome of its exec sent to the caller as one
// message, 0 for a program that runs. Only this process, which has a single
// thread, ever holds the write end of the pipe that tells the outcome, so
// that pipe's end of file is exact. The caller's pipe may have been copied
// into a process that another thread of the host forked at that moment and
// that never executes anything: the caller therefore waits for the message,
// never for that pipe's end of file.
[[noreturn]] void detach_and_run(const char* program, char* const* argv, char* const* envp,
                                 const char* working_directory, int output_fd, int report_pipe,
                                 long open_max) {
  if (::setsid() < 0) report_errno_and_exit(report_pipe, errno);
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) report_errno_and_exit(report_pipe, errno);
  // _Fork skips the host's fork handlers, which are not safe to run here.
  const pid_t grandchild = ::_Fork();
  if (grandchild < 0) report_errno_and_exit(report_pipe, errno);
  if (grandchild == 0) {
    ::close(exec_pipe[0]);
    run_program(program, argv, envp, working_directory, output_fd, exec_pipe[1], open_max);
  }
  ::close(exec_pipe[1]);
  const int error = read_reported_error(exec_pipe[0]);
  // The program is orphaned when this exits and adopted by init (or a
  // subreaper).
  report_errno_and_exit(report_pipe, error, 0);
}

std::string absolute_program_path(const std::string& program) {
  if (!program.empty() && program.front() == '/') return program;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return program;
  return std::string(cwd) + "/" + program;
}

// This process's environment with the additions in place: a variable that
// an addition names is left out and the addition put at the end.
std::vector<std::string> environment_with(const EnvironmentAdditions& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const auto& addition) { return addition.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
  return entries;
}

// Bounds the read of the intermediate process's message. The message is
// written before that process exits and read after it was reaped, so this
// is only reached when something else has taken the process from us.
constexpr std::chrono::milliseconds kMessageWait{1000};

// One whole error-number message, or nothing when none came within `limit`
// (also when the pipe ended short). It never waits for the pipe's end of
// file, which a process forked elsewhere in the host may hold off for ever.
std::optional<int> read_message(int pipe_fd, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  int message = 0;
  char* bytes = reinterpret_cast<char*>(&message);
  std::size_t got = 0;
  while (got < sizeof message) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd ready{pipe_fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t n = ::read(pipe_fd, bytes + got, sizeof message - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return message;
}

}  // namespace

StartResult start_detached_process(const std::vector<std::string>& argv,
                                   const std::string& working_directory, int output_fd,
                                   const EnvironmentAdditions& additions) {
  if (argv.empty() || argv.front().empty()) return {false, ENOENT};

  // Everything the children need is prepared here, before fork().
  const std::string program = absolute_program_path(argv.front());
  std::vector<std::string> args = argv;
  std::vector<char*> c_argv;
  c_argv.reserve(args.size() + 1);
  for (std::string& arg : args) c_argv.push_back(arg.data());
  c_argv.push_back(nullptr);
  std::vector<std::string> environment = environment_with(additions);
  std::vector<char*> c_environment;
  c_environment.reserve(environment.size() + 1);
  for (std::string& entry : environment) c_environment.push_back(entry.data());
  c_environment.push_back(nullptr);

  UniqueFd null_device;
  if (output_fd < 0) {
    null_device.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device) return {false, errno};
    output_fd = null_device.get();
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {false, errno};
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  rlimit limit{};
  const long open_max = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                                limit.rlim_cur != RLIM_INFINITY &&
                                limit.rlim_cur < static_cast<rlim_t>(INT_MAX)
                            ? static_cast<long>(limit.rlim_cur)
                            : 65536;

  // No signal handler of the host may run in the child before its signals
  // are reset.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = ::fork();
  const int fork_error = errno;
  if (child == 0) {
    detach_and_run(program.c_str(), c_argv.data(), c_environment.data(), working_directory.c_str(),
                   output_fd, write_end.get(), open_max);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return {false, fork_error};

  write_end.reset();
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // The intermediate process has ended (a host that ignores SIGCHLD has it
  // reaped for it, and waitpid then fails with ECHILD once it is gone), so
  // its message is in the pipe or never comes.
  const std::optional<int> reported = read_message(read_end.get(), kMessageWait);
  if (reported) return {*reported == 0, *reported};
  if (waited == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return {false, ECHILD};
  }
  return {false, EIO};
}

}  // namespace orvanel::platform
