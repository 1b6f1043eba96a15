#include <mutex>

#include "orvanel/diagnostics/log.h"

namespace orvanel::diagnostics {
namespace {

LogConfig& mutable_config() {
  static LogConfig config;
  return config;
}

std::mutex& name_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

const LogConfig& log_config() {
  return mutable_config();
}

void set_log_name(const std::string& name) {
  std::lock_guard guard(name_lock());
  mutable_config().name = name;
}

std::string current_log_name() {
  // Renders may log on other threads while a second instance runs global
  // set-up, so the name is copied under its lock rather than read bare.
  std::lock_guard guard(name_lock());
  return mutable_config().name;
}

bool passes_filter(LogLevel level) {
  const LogLevel threshold = log_config().level;
  if (threshold == LogLevel::off || level == LogLevel::off) return false;
  return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(threshold);
}

}  // namespace orvanel::diagnostics
