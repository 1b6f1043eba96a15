#pragma once

// Helper programs (ffmpeg, ffprobe) started from an argument vector, never
// through a shell, with a pipe to their standard input or from their
// standard output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/platform/unique_fd.h"

namespace orvanel::platform {

class ChildProcess {
 public:
  enum class Pipe { none, to_child, from_child };

  // Starts argv[0], looked up on PATH (on Windows with ".exe" first, then the
  // name as it is, so that Wine can start a Linux program of that name). The
  // child gets its own process group, so that a Ctrl-C on the terminal
  // reaches only this program, which then closes the child's input in an
  // orderly way. A child whose output we read gets the null device as its
  // standard input; `quiet_stderr` sends its standard error there too.
  // std::runtime_error when the program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, Pipe pipe, bool quiet_stderr = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes everything; false when the child stopped reading. A POSIX program
  // that writes to a child must ignore SIGPIPE (interrupt.h) to be told so
  // rather than ended.
  bool write_all(const void* data, std::size_t size);
  // Reads exactly `size` bytes; returns how many arrived before end of file.
  std::size_t read_full(void* data, std::size_t size);
  // Reads until end of file.
  std::string read_rest();

  // Closes our end of the pipe (the child sees end of file or a broken pipe).
  void close_pipe();
  // Asks the child to stop now (for a reader no longer needed).
  void terminate();
  // Closes the pipe and waits; the exit status, or 128 + signal number (a
  // terminated Windows child reports 128 + 15 as well).
  int wait();

 private:
  // The child as the system names it: its process id, or on Windows a handle
  // to its process. Zero while there is none.
  std::intptr_t process_ = 0;
  UniqueFd pipe_;
  int status_ = -1;
};

struct CapturedRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program (looked up as above, with the null device as its input) to
// its end and returns its status and both outputs.
CapturedRun run_captured(const std::vector<std::string>& argv);

}  // namespace orvanel::platform
