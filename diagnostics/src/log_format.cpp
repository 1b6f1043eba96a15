/*
 * Turns a level, a text, a time and a thread id into one log line, stamped in local time and
 * without a trailing newline.
 */
#include <array>
#include <ctime>

#include "orvanel/diagnostics/log.h"

namespace orvanel::diagnostics {

std::string_view level_name(LogLevel level) {
  static constexpr std::array<std::string_view, 7> names = {"trace", "debug",    "info", "warn",
                                                            "err",   "critical", "off"};
  const auto index = static_cast<std::size_t>(level);
  // A value beyond the table reads as "unknown" instead of indexing past its end.
  return index < names.size() ? names[index] : std::string_view("unknown");
}

std::string format_log_line(LogLevel level, std::string_view text,
                            std::chrono::system_clock::time_point when, std::uint64_t thread_id) {
  using namespace std::chrono;
  // Ticks of 100 ns, so 10'000'000 make a second and 10 a microsecond: 12'345'678 ticks give
  // second 1 and micros 234567.
  const auto ticks = duration_cast<nanoseconds>(when.time_since_epoch()).count() / 100;
  const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
  const long long micros = (ticks / 10) % 1'000'000;

  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char stamp[32];
  const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char fraction[8];
  // Padded with zeros to six digits, so 42 microseconds print as .000042, not .42.
  std::snprintf(fraction, sizeof fraction, "%06lld", micros);

  std::string line;
  line.reserve(64 + text.size());
  line.append("[").append(stamp, stamp_length).append(".").append(fraction).append("] [");
  line.append(level_name(level)).append("] [thread ").append(std::to_string(thread_id));
  line.append("] ").append(text);
  return line;
}

}  // namespace orvanel::diagnostics
