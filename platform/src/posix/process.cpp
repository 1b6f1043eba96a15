#include "orvanel/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "orvanel/platform/unique_fd.h"

namespace orvanel::platform {
namespace {

// Everything below that runs between fork() and exec() must be
// async-signal-safe: the caller's process may have other threads, and any of
// them may have held a lock of the allocator or of stdio at the fork.

[[noreturn]] void report_errno_and_exit(int pipe_fd, int error) {
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t written = 0;
  while (written < sizeof error) {
    const ssize_t n = ::write(pipe_fd, bytes + written, sizeof error - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::_exit(127);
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

[[noreturn]] void run_program(const char* program, char* const* argv, const char* working_directory,
                              int output_fd, int error_pipe, long open_max) {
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
  ::execv(program, argv);
  report_errno_and_exit(error_pipe, errno);
}

[[noreturn]] void detach_and_run(const char* program, char* const* argv,
                                 const char* working_directory, int output_fd, int error_pipe,
                                 long open_max) {
  if (::setsid() < 0) report_errno_and_exit(error_pipe, errno);
  // _Fork skips the host's fork handlers, which are not safe to run here.
  const pid_t grandchild = ::_Fork();
  if (grandchild < 0) report_errno_and_exit(error_pipe, errno);
  if (grandchild == 0)
    run_program(program, argv, working_directory, output_fd, error_pipe, open_max);
  // The program is orphaned at once and adopted by init (or a subreaper).
  ::_exit(0);
}

std::string absolute_program_path(const std::string& program) {
  if (!program.empty() && program.front() == '/') return program;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return program;
  return std::string(cwd) + "/" + program;
}

// Reads the error number the child sends; 0 when the pipe closes empty,
// which means the program was executed.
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

}  // namespace

StartResult start_detached_process(const std::vector<std::string>& argv,
                                   const std::string& working_directory, int output_fd) {
  if (argv.empty() || argv.front().empty()) return {false, ENOENT};

  // Everything the children need is prepared here, before fork().
  const std::string program = absolute_program_path(argv.front());
  std::vector<std::string> args = argv;
  std::vector<char*> c_argv;
  c_argv.reserve(args.size() + 1);
  for (std::string& arg : args) c_argv.push_back(arg.data());
  c_argv.push_back(nullptr);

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
    detach_and_run(program.c_str(), c_argv.data(), working_directory.c_str(), output_fd,
                   write_end.get(), open_max);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return {false, fork_error};

  write_end.reset();
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const int reported = read_reported_error(read_end.get());
  if (reported != 0) return {false, reported};
  // A host that ignores SIGCHLD has its children reaped for it (ECHILD);
  // then the empty pipe alone tells that the program was executed.
  if (waited == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return {false, ECHILD};
  }
  return {true, 0};
}

}  // namespace orvanel::platform
