/*
 * Starts helper programs with posix_spawn and moves data through pipes. A ChildProcess holds at
 * most one pipe end and reaps its child once, in wait() or the destructor, while run_captured
 * collects both output streams and waits before it returns. Both paths fill in a SpawnSetup first,
 * then spawn, then close the child's pipe ends in this process. Failure to create a pipe or start
 * the program throws; later read and write failures show up in return values.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvanel::cli {
namespace {

// Owns the spawn actions and attributes, so they are destroyed on every exit, exceptions included.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Own process group; default signal dispositions and an empty mask in the
    // child whatever this program has set up for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The mask, signal defaults and group set above take effect only if their flags are named
    // here.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

pid_t spawn(const std::vector<std::string>& argv, SpawnSetup& setup) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<char*> args;
  // These pointers borrow the strings in argv, which outlive the call; the cast is needed because
  // posix_spawnp takes non-const pointers.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so errno isn't consulted.
  const int error =
      posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

// Folds both endings into one number: exit code 3 gives 3, death by SIGTERM (15) gives 143. A
// failed wait gives -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Close-on-exec keeps the original descriptors out of started programs; the copies made by dup2
// lack the flag and survive as standard streams.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipe pipe, bool quiet_stderr) {
  SpawnSetup setup;
  int fds[2] = {-1, -1};
  if (pipe != Pipe::none) make_pipe(fds);
  if (pipe == Pipe::to_child) {
    posix_spawn_file_actions_adddup2(&setup.actions, fds[0], STDIN_FILENO);
  } else if (pipe == Pipe::from_child) {
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (quiet_stderr) {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The destructor doesn't run when a constructor throws, so both pipe ends must be closed here.
  try {
    pid_ = spawn(argv, setup);
  } catch (...) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    throw;
  }
  // The child's end must be closed here too: while this process held a write end, reading from the
  // child would never reach end of file.
  if (pipe == Pipe::to_child) {
    close(fds[0]);
    fd_ = fds[1];
  } else if (pipe == Pipe::from_child) {
    close(fds[1]);
    fd_ = fds[0];
  }
}

// A child not yet waited for is told to stop and then reaped, so none is left as a zombie.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    terminate();
    wait();
  }
  close_pipe();
}

bool ChildProcess::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // A pipe may accept only part of the data, so the loop moves on by what was written.
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::size_t ChildProcess::read_full(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd_, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string ChildProcess::read_rest() {
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::size_t got = read_full(buffer, sizeof buffer);
    text.append(buffer, got);
    // A short count means end of file or a read error. For 5000 bytes the reads give 4096 and 904,
    // and the second ends the loop.
    if (got < sizeof buffer) return text;
  }
}

void ChildProcess::close_pipe() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

void ChildProcess::terminate() {
  // Once status_ is set the pid has been reaped and may belong to another process, so no signal is
  // sent.
  if (pid_ > 0 && status_ < 0) kill(pid_, SIGTERM);
}

// The pipe is closed first because a child reading its input until end of file would otherwise
// never exit. Later calls return the stored status.
int ChildProcess::wait() {
  close_pipe();
  if (pid_ > 0 && status_ < 0) status_ = wait_for(pid_);
  return status_;
}

CapturedRun run_captured(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  int out[2], err[2];
  make_pipe(out);
  try {
    make_pipe(err);
  } catch (...) {
    close(out[0]);
    close(out[1]);
    throw;
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  try {
    pid = spawn(argv, setup);
  } catch (...) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    throw;
  }
  // Without these closes the reads below would never see end of file, even after the child exits.
  close(out[1]);
  close(err[1]);
  // Both streams are drained together so that neither can fill up and stall
  // the child.
  CapturedRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, hang-up included, so leftover data is taken before end of file
      // shows as 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out while the other is
        // still drained.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Streams are still open here only if poll failed.
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  run.status = wait_for(pid);
  return run;
}

}  // namespace orvanel::cli
