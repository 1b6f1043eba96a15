#include <mutex>
#include <string_view>
#include <system_error>

#include "orvanel/diagnostics/log.h"
#include "orvanel/platform/environment.h"
#include "orvanel/platform/private_folder.h"
#include "orvanel/platform/thread.h"

namespace orvanel::diagnostics {
namespace {

std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

// The log folder as a base that the user or the system names, and the
// folders below it that are ours alone. The fallback puts them into the
// shared temporary folder, where another user may have planted a folder or
// a link under our names: those levels are made and checked as private.
// The base is UTF-8 text, as everything above the platform layer.
struct LogLocation {
  std::string base;
  std::string chain;  // levels joined by "/"
};

LogLocation log_location() {
  const std::string& company = log_config().company;
  const std::string logs = company + "/Logs";
  // An empty LOCALAPPDATA names no folder; taking it would put the log in
  // whatever directory the host runs in.
  if (auto local = platform::get_env_nonempty("LOCALAPPDATA")) return {*local, logs};
  if (auto state = platform::get_env_nonempty("XDG_STATE_HOME")) return {*state, logs};
  if (auto home = platform::get_env_nonempty("HOME")) return {*home + "/.local/state", logs};
  return {platform::temp_folder(), company};
}

// std::filesystem would read a narrow string in the system's code page on
// Windows; the levels become path components of their own.
std::filesystem::path to_path(const LogLocation& location) {
  const std::string& base = location.base;
  std::filesystem::path path(std::u8string(base.begin(), base.end()));
  std::string_view chain = location.chain;
  while (!chain.empty()) {
    const std::size_t slash = chain.find('/');
    const std::string_view level = chain.substr(0, slash);
    path /= std::u8string(level.begin(), level.end());
    chain = slash == std::string_view::npos ? std::string_view() : chain.substr(slash + 1);
  }
  return path;
}

}  // namespace

std::filesystem::path log_folder() {
  const LogLocation location = log_location();
  platform::make_private_folders(location.base, location.chain);
  return to_path(location);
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
  const LogLocation location = log_location();
  // One append of the whole line, so that another process appending to the
  // same file never splits it. A folder or file in the way that is not ours
  // drops the line.
  platform::append_to_private_file(location.base, location.chain, current_log_name() + ".log",
                                   line);
}

}  // namespace orvanel::diagnostics
