#pragma once

// Small helpers of the Windows platform tests: folders, files and text in
// UTF-8 at the test's side, UTF-16 at the system's.

#include <chrono>
#include <map>
#include <string>

namespace orvanel::platform::testing {

std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

// A fresh folder under the system's temporary folder, its name holding a
// space and letters outside ASCII; removed with its content when this goes.
class WinTempFolder {
 public:
  WinTempFolder();
  ~WinTempFolder();
  WinTempFolder(const WinTempFolder&) = delete;
  WinTempFolder& operator=(const WinTempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "\" + relative
  std::string operator/(const std::string& relative) const { return path_ + "\\" + relative; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content);
// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void copy_file(const std::string& from, const std::string& to);
void create_folders(const std::string& path);

// The folder of the running test program, where the helper programs lie.
std::string program_folder();

// The "key=value" lines of a report file, once it exists (empty after the
// time-out). Keys that repeat get "#n" appended from the second on.
std::map<std::string, std::string> wait_for_report(const std::string& path,
                                                   std::chrono::milliseconds timeout);

// Sets (or, with nullptr, removes) a variable of the process environment
// block and restores the earlier state when it goes.
class ScopedWinEnv {
 public:
  ScopedWinEnv(const char* name, const char* value);
  ~ScopedWinEnv();
  ScopedWinEnv(const ScopedWinEnv&) = delete;
  ScopedWinEnv& operator=(const ScopedWinEnv&) = delete;

 private:
  std::wstring name_;
  bool had_value_ = false;
  std::wstring previous_;
};

}  // namespace orvanel::platform::testing
