/*
 * Helpers for the Windows tests, which keep paths and text in UTF-8 and convert them to UTF-16 at
 * each system call. Files, folders and variables are set up here, and the two scoped classes undo
 * their changes in their destructors. Set-up that fails throws, which ends the test, while reading
 * a missing file or report gives an empty result for the test to judge.
 */
#include "win_test_support.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvanel::platform::testing {
namespace fs = std::filesystem;

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

WinTempFolder::WinTempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size that would have been needed, and the buffer then holds no
  // path.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring candidate =
        std::wstring(temp, length) + L"orvanel test \u00e9\u00df " + std::to_wstring(random());
    // Creation fails when the name is taken, so a folder that was made belongs to this object
    // alone and may be deleted with it. Otherwise another random number is tried.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = narrow(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

WinTempFolder::~WinTempFolder() {
  // With an error code remove_all does not throw for file system errors, which matters in a
  // destructor. A file still in use may stay behind.
  std::error_code ignored;
  fs::remove_all(fs::path(wide(path_)), ignored);
}

void write_file(const std::string& path, const std::string& content) {
  const fs::path p(wide(path));
  fs::create_directories(p.parent_path());
  // Binary mode keeps "\n" as one byte, so sizes and contents match what the test gave.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(fs::path(wide(path)), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// True for folders as well as files.
bool file_exists(const std::string& path) {
  return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void copy_file(const std::string& from, const std::string& to) {
  create_folders(narrow(fs::path(wide(to)).parent_path().wstring()));
  // FALSE lets the copy replace an existing file.
  if (!::CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + from + " to " + to);
  }
}

void create_folders(const std::string& path) {
  fs::create_directories(fs::path(wide(path)));
}

std::string program_folder() {
  wchar_t path[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
  return narrow(fs::path(std::wstring(path, length)).parent_path().wstring());
}

std::map<std::string, std::string> wait_for_report(const std::string& path,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Under Wine a read right after the report has been moved into place can
  // still come back empty: an empty report is read again until the deadline.
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    if (file_exists(path) && !(text = read_file(path)).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<std::string, std::string> report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The first "=" ends the key, so a value such as a command line may contain more of them.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // A repeated key gets a number from 2 upwards: three "arg" lines become "arg", "arg#2" and
    // "arg#3", in the order of the file.
    for (int n = 2; report.count(key) != 0; ++n) key = line.substr(0, eq) + "#" + std::to_string(n);
    report[key] = line.substr(eq + 1);
  }
  return report;
}

ScopedWinEnv::ScopedWinEnv(const char* name, const char* value) : name_(wide(name)) {
  wchar_t buffer[32768];
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length = ::GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
  // A length of 0 means either empty or unset, and the last error, cleared beforehand, tells
  // which. The destructor needs the difference: it restores an empty value but removes a variable
  // that was not there.
  had_value_ = length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (had_value_) previous_.assign(buffer, length);
  ::SetEnvironmentVariableW(name_.c_str(), value ? wide(value).c_str() : nullptr);
}

// Objects for the same variable must end in the reverse order of their creation, as locals do, or
// an older value would be overwritten by a newer one.
ScopedWinEnv::~ScopedWinEnv() {
  ::SetEnvironmentVariableW(name_.c_str(), had_value_ ? previous_.c_str() : nullptr);
}

}  // namespace orvanel::platform::testing
