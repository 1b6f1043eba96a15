#include "orvanel/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "child_process_system.h"

extern char** environ;

namespace orvanel::platform {
namespace {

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
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error =
      posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

PipeEnds make_pipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Frames are megabytes: the default 64 KiB pipe costs a wake-up of each side
// every 64 KiB. Asks for 1 MiB, or the most an unprivileged process may have.
void enlarge(const UniqueFd& pipe) {
  static const int kBest = [] {
    int limit = 1 << 20;
    if (FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
      if (std::fscanf(file, "%d", &limit) != 1) limit = 1 << 20;
      std::fclose(file);
    }
    return std::min(limit, 1 << 20);
  }();
  fcntl(pipe.get(), F_SETPIPE_SZ, kBest);  // the default size still works
}

}  // namespace

namespace detail {

int wait_for_child(std::intptr_t child) {
  int status = 0;
  while (waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void terminate_child(std::intptr_t child) {
  kill(static_cast<pid_t>(child), SIGTERM);
}

void release_child(std::intptr_t) {
  // A process id needs no letting go: the wait has reaped the child.
}

}  // namespace detail

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipe pipe, bool quiet_stderr) {
  SpawnSetup setup;
  PipeEnds ends;
  if (pipe != Pipe::none) {
    ends = make_pipe();
    enlarge(ends.read);
  }
  if (pipe == Pipe::to_child) {
    posix_spawn_file_actions_adddup2(&setup.actions, ends.read.get(), STDIN_FILENO);
  } else if (pipe == Pipe::from_child) {
    posix_spawn_file_actions_adddup2(&setup.actions, ends.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (quiet_stderr) {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  process_ = spawn(argv, setup);
  // The child's end closes here; ours stays.
  if (pipe == Pipe::to_child) {
    pipe_ = std::move(ends.write);
  } else if (pipe == Pipe::from_child) {
    pipe_ = std::move(ends.read);
  }
}

CapturedRun run_captured(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  PipeEnds out = make_pipe();
  PipeEnds err = make_pipe();
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const pid_t pid = spawn(argv, setup);
  // Only the child may hold the writing ends, or the reads never see the end.
  out.write.reset();
  err.write.reset();
  // Both streams are drained together so that neither can fill up and stall
  // the child.
  CapturedRun run;
  UniqueFd* ends[2] = {&out.read, &err.read};
  std::string* sinks[2] = {&run.out, &run.err};
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ends[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  run.status = detail::wait_for_child(pid);
  return run;
}

}  // namespace orvanel::platform
