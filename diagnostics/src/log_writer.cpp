#include <mutex>
#include <system_error>

#include "orvanel/diagnostics/log.h"
#include "orvanel/platform/environment.h"
#include "orvanel/platform/file.h"
#include "orvanel/platform/thread.h"

namespace orvanel::diagnostics {
namespace {

std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

// Paths are UTF-8 text above the platform layer; std::filesystem would read
// a narrow string in the system's code page on Windows.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path base_folder() {
  namespace fs = std::filesystem;
  const std::string& company = log_config().company;
  // An empty LOCALAPPDATA names no folder; taking it would put the log in
  // whatever directory the host runs in.
  if (auto local = platform::get_env_nonempty("LOCALAPPDATA")) {
    return utf8_path(*local) / company / "Logs";
  }
  if (auto state = platform::get_env_nonempty("XDG_STATE_HOME")) {
    return utf8_path(*state) / company / "Logs";
  }
  if (auto home = platform::get_env_nonempty("HOME")) {
    return utf8_path(*home) / ".local" / "state" / company / "Logs";
  }
  return utf8_path(platform::temp_folder()) / company;
}

}  // namespace

std::filesystem::path log_folder() {
  std::filesystem::path folder = base_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path log_file_path() {
  return log_file_path(current_log_name());
}

std::filesystem::path log_file_path(const std::string& name) {
  return log_folder() / (name + ".log");
}

void write_log_line(LogLevel level, const std::string& text) {
  if (!passes_filter(level)) return;
  std::string line =
      format_log_line(level, text, std::chrono::system_clock::now(), platform::current_thread_id());
  line.push_back('\n');

  std::lock_guard guard(log_lock());
  // One append of the whole line, so that another process appending to the
  // same file never splits it.
  const std::u8string path = log_file_path().u8string();
  platform::append_to_file(std::string(path.begin(), path.end()), line);
}

}  // namespace orvanel::diagnostics
