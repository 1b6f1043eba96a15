#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel::platform {

// Per-user string settings. On Windows a key is a registry key under
// HKEY_CURRENT_USER and a value one of its text values (REG_SZ or
// REG_EXPAND_SZ, not expanded), UTF-16 read as UTF-8. On POSIX, which has no
// registry, the key "Software\Vendor\Group" is the folder
// $XDG_CONFIG_HOME/Vendor/Group ($HOME/.config when XDG_CONFIG_HOME is unset
// or empty) and each value is a file of that folder whose first line is the
// value's text.

enum class SettingStatus {
  found,
  key_unavailable,    // the folder is missing, unreadable or not a folder
  value_unavailable,  // the file is missing, unreadable, not a file, or too long
};

struct UserSetting {
  SettingStatus status = SettingStatus::value_unavailable;
  std::string text;  // only when found
};

// A value's text with its terminator must fit in this many bytes (on POSIX:
// a value's file must be shorter), as a registry value must fit its reader's
// buffer.
inline constexpr std::size_t max_setting_bytes = 2048;

// The folder that holds the settings of `key_path` ("Software\DRVO" gives
// ".../DRVO"), or an empty string when no such folder can be named: no
// configuration home, or a key with empty, "." or ".." components.
#ifndef _WIN32
std::string setting_folder(std::string_view key_path);
#endif

// Reads one value. The text is the file's content up to its first line break
// (or NUL), bytes as they are, without expansion.
UserSetting read_user_setting(std::string_view key_path, std::string_view value_name);

}  // namespace orvanel::platform
