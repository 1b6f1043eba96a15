// The members of ChildProcess that are the same on every system: the pipe
// is a descriptor on both, and the child is waited for and ended through
// each system's half (child_process_system.h).

#include "orvanel/platform/child_process.h"

#include "child_process_system.h"
#include "orvanel/platform/descriptor_io.h"

namespace orvanel::platform {

ChildProcess::~ChildProcess() {
  if (process_ == 0) return;
  if (status_ < 0) {
    terminate();
    wait();
  }
  detail::release_child(process_);
}

bool ChildProcess::write_all(const void* data, std::size_t size) {
  return platform::write_all(pipe_.get(), data, size);
}

std::size_t ChildProcess::read_full(void* data, std::size_t size) {
  return platform::read_full(pipe_.get(), data, size);
}

std::string ChildProcess::read_rest() {
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::size_t got = read_full(buffer, sizeof buffer);
    text.append(buffer, got);
    if (got < sizeof buffer) return text;
  }
}

void ChildProcess::close_pipe() {
  pipe_.reset();
}

void ChildProcess::terminate() {
  if (process_ != 0 && status_ < 0) detail::terminate_child(process_);
}

int ChildProcess::wait() {
  close_pipe();
  if (process_ != 0 && status_ < 0) status_ = detail::wait_for_child(process_);
  return status_;
}

}  // namespace orvanel::platform
