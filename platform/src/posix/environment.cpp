/*
 * Reads and sets environment variables through the C library, handing values out as owned strings.
 */
#include "orvanel/platform/environment.h"

#include <cstdlib>

namespace orvanel::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv may change or free the storage.
  return std::string(value);
}

std::optional<std::string> get_env_nonempty(const char* name) {
  auto value = get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool set_env(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

std::string temp_folder() {
  std::string folder = get_env_nonempty("TMPDIR").value_or("/tmp");
  // Never empty here, so back() is valid; "/var/tmp" becomes "/var/tmp/".
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace orvanel::platform
