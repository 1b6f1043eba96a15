/*
 * Swaps the standard output descriptor for a temporary file and reads that file back at the end; a
 * helper splits such text into lines. saved_ holds a duplicate of the original descriptor and also
 * marks a running capture: once finish() resets it to -1, further calls, the destructor's
 * included, just return the cached text_.
 */
#include "orvanel/testing/stdout_capture.h"

#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <string>
#else
#include <unistd.h>
#endif

#include <iostream>
#include <stdexcept>

namespace orvanel::testing {

StdoutCapture::StdoutCapture() {
  // Text buffered before the capture belongs to the old target; unflushed, it would end up in the
  // file.
  std::cout.flush();
  std::fflush(stdout);
#ifdef _WIN32
  // A file of the temporary folder that goes when it is closed.
  static std::atomic<int> counter{0};
  wchar_t folder[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, folder) == 0) throw std::runtime_error("no temporary folder");
  const std::wstring name = std::wstring(folder) + L"orvanel-stdout-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  file_ = ::_wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                   _S_IREAD | _S_IWRITE);
  if (file_ < 0) throw std::runtime_error("cannot make the capture file");
#else
  char name[] = "/tmp/orvanel-stdout-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
#endif
  saved_ = ::dup(STDOUT_FILENO);
  ::dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  finish();
}

std::string StdoutCapture::finish() {
  if (saved_ < 0) return text_;
  // Flushed while the descriptor still leads to the file, or the last buffered output would miss
  // the capture.
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  // The descriptors joined by dup2 share one offset, which the writes left at the end, hence the
  // rewind before reading.
  saved_ = -1;
  ::lseek(file_, 0, SEEK_SET);
  char buffer[4096];
  int n;
  while ((n = ::read(file_, buffer, sizeof buffer)) > 0)
    text_.append(buffer, static_cast<std::size_t>(n));
  ::close(file_);
  file_ = -1;
  return text_;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "", "b"; "a\n" gives just "a", and empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace orvanel::testing
