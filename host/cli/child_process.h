#pragma once

// Helper programs (ffmpeg, ffprobe) started from an argument vector, never
// through a shell, with pipes to their standard input or output.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "orvanel/platform/unique_fd.h"

namespace orvanel::cli {

class ChildProcess {
 public:
  enum class Pipe { none, to_child, from_child };

  // Starts argv[0] (looked up on PATH). The child gets its own process group
  // so that a Ctrl-C on the terminal reaches only this program, which then
  // closes the child's input in an orderly way. std::runtime_error when the
  // program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, Pipe pipe, bool quiet_stderr = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes everything; false when the child stopped reading.
  bool write_all(const void* data, std::size_t size);
  // Reads exactly `size` bytes; returns how many arrived before end of file.
  std::size_t read_full(void* data, std::size_t size);
  // Reads until end of file.
  std::string read_rest();

  // Closes our end of the pipe (the child sees end of file or a broken pipe).
  void close_pipe();
  // Asks the child to stop now (for a reader no longer needed).
  void terminate();
  // Closes the pipe and waits; the exit status, or 128 + signal number.
  int wait();

 private:
#ifdef _WIN32
  void* process_ = nullptr;  // the child's process handle
#else
  pid_t pid_ = -1;
#endif
  platform::UniqueFd pipe_;
  int status_ = -1;
};

struct CapturedRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end and returns its status and both outputs.
CapturedRun run_captured(const std::vector<std::string>& argv);

}  // namespace orvanel::cli
