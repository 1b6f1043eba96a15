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

std::filesystem::path base_folder() {
  namespace fs = std::filesystem;
  const std::string& company = log_config().company;
  // An empty LOCALAPPDATA names no folder; taking it would put the log in
  // whatever directory the host runs in.
  if (auto local = platform::get_env_nonempty("LOCALAPPDATA")) {
    return fs::path(*local) / company / "Logs";
  }
  if (auto state = platform::get_env_nonempty("XDG_STATE_HOME")) {
    return fs::path(*state) / company / "Logs";
  }
  if (auto home = platform::get_env_nonempty("HOME")) {
    return fs::path(*home) / ".local" / "state" / company / "Logs";
  }
  return fs::path(platform::temp_folder()) / company;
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
  platform::append_to_file(log_file_path().string(), line);
}

}  // namespace orvanel::diagnostics
