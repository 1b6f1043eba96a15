#pragma once

// The plug-in log: one text file per user, appended line by line.
//
//   LogLine(LogLevel::info) << "Welcome!";
//
// builds the text in memory and writes it when the statement ends. Logging
// never throws into its caller; a line that cannot be written is dropped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "orvanel/platform/vendor_folder.h"

namespace orvanel::diagnostics {

// Levels as they appear in the file. Any value above `off` is still a valid
// level; it passes the filter and is written as "unknown".
enum class LogLevel : std::uint8_t {
  trace = 0,
  debug = 1,
  info = 2,
  warn = 3,
  err = 4,
  critical = 5,
  off = 6
};

std::string_view level_name(LogLevel level);

// The log's process-wide settings.
struct LogConfig {
  std::string company{platform::kVendorFolder};
  std::string name = "Orvanel";
  LogLevel level = LogLevel::info;
};

// The base name the effect gives its log at global set-up. A host that reads
// the effect's log (the command-line renderer does) takes the name from here.
inline constexpr const char* kEffectLogName = "Orvanel_Adobe";

// The one process-wide configuration. Its `company` and `level` never change;
// `name` changes only through set_log_name.
const LogConfig& log_config();

// Replaces the log file's base name (global set-up does this once, before its
// first line) under the name's own lock.
void set_log_name(const std::string& name);

// The base name in force, read under the same lock.
std::string current_log_name();

// True when a line of this level is written.
bool passes_filter(LogLevel level);

// One formatted line without its line break:
// "[2025-01-02 03:04:05.000123] [info] [thread 4242] text".
std::string format_log_line(LogLevel level, std::string_view text,
                            std::chrono::system_clock::time_point when, std::uint64_t thread_id);

// The folder of the log file, created when missing (failures ignored): the
// per-user base folder with its parents as usual, our own folders below it
// (the vendor's folder, "Logs") mode 0700. The file itself is created mode 0600 and only
// ever opened without following a link, in folders that are the user's own.
std::filesystem::path log_folder();

// log_folder() / (name + ".log"), for the name in force or a given one.
std::filesystem::path log_file_path();
std::filesystem::path log_file_path(const std::string& name);

// Filters, formats and appends one line. Only LogLine calls it; it may throw
// (file-system errors), which LogLine swallows.
void write_log_line(LogLevel level, const std::string& text);

// The statement object: a string stream that writes its text on destruction.
class LogLine {
 public:
  explicit LogLine(LogLevel level) : level_(level) {}
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  ~LogLine();

  template <typename T>
  LogLine& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  LogLevel level_;
  std::ostringstream stream_;
};

// "[" + file name without folders + ":" + line + ":" + function + "] ".
std::string located_prefix(std::string_view file, int line, std::string_view function);

}  // namespace orvanel::diagnostics

// The located prefix of the statement where it is written.
#define ORVANEL_LOCATION (::orvanel::diagnostics::located_prefix(__FILE__, __LINE__, __func__))
