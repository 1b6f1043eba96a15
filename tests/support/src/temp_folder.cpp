/*
 * Makes uniquely named folders that are removed with their object, and reads and writes whole
 * files. Failure to create a folder throws, while failure to remove one is ignored, since a
 * destructor must not throw. write_file and read_file take UTF-8 paths and convert them through
 * utf8_path before opening.
 */
#include "orvanel/testing/temp_folder.h"

#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvanel::testing {

#ifdef _WIN32
// A new folder in the system's temporary folder, named by the process and a
// counter; the paths given out use "/", which Windows takes as well.
TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("orvanel-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(counter++));
    std::error_code error;
    // A name that already exists returns false, so the loop moves on to the next counter value.
    if (std::filesystem::create_directory(candidate, error)) {
      const std::u8string text = candidate.generic_u8string();
      path_.assign(text.begin(), text.end());
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
TempFolder::TempFolder() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
  std::string pattern = "/tmp/orvanel-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {
// The path's bytes are UTF-8 on every system.
std::filesystem::path utf8_path(const std::string& path) {
  // char8_t marks the bytes as UTF-8; from a plain std::string Windows would decode them in its
  // active code page.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
}  // namespace

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(utf8_path(path).parent_path());
  // Binary mode keeps "\n" from becoming "\r\n" on Windows.
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace orvanel::testing
