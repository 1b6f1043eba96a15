#pragma once

#include <optional>
#include <string>

namespace orvanel::platform {

// Names and values are UTF-8 on every system (Windows: the process
// environment block, which started programs inherit).

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> get_env(const char* name);

// The value when the variable is set and not empty.
std::optional<std::string> get_env_nonempty(const char* name);

// Sets a variable in this process's own environment; false when that fails.
bool set_env(const char* name, const std::string& value);

// The system's temporary folder with its trailing separator: on POSIX $TMPDIR
// when set and not empty, else "/tmp/", with a "/"; on Windows the folder as
// GetTempPath gives it, with a "\", or an empty string when the system cannot
// tell.
std::string temp_folder();

}  // namespace orvanel::platform
