#include "orvanel/platform/environment.h"

#include <windows.h>

#include "wide_text.h"

namespace orvanel::platform {

// The process environment block (not the C runtime's copy of it) is what a
// started process inherits, so both directions go through it.

std::optional<std::string> get_env(const char* name) {
  const auto wide_name = win::to_wide(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Set and empty, or not set at all.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win::to_utf8(value);
    }
    value.resize(length);  // the size it asked for, terminator included
  }
}

std::optional<std::string> get_env_nonempty(const char* name) {
  auto value = get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool set_env(const char* name, const std::string& value) {
  const auto wide_name = win::to_wide(name);
  const auto wide_value = win::to_wide(value);
  if (!wide_name || wide_name->empty() || !wide_value) return false;
  return ::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str()) != 0;
}

std::string temp_folder() {
  // GetTempPathW answers with the length it needs when the buffer is short.
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length >= folder.size()) {
    folder.resize(length + 1);
    length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length >= folder.size()) return {};
  }
  if (length == 0) return {};
  folder.resize(length);
  return win::to_utf8(folder).value_or(std::string());
}

}  // namespace orvanel::platform
