#pragma once

#include <string>
#include <vector>

namespace orvanel::testing {

// Sends this process's standard output (the descriptor, so std::cout and
// stdio alike) into a file until finish() or destruction.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns what was written meanwhile.
  std::string finish();

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

// The text split at "\n"; a final line without "\n" counts too.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace orvanel::testing
