#pragma once

// Readable names for the host's commands and error codes, for log lines.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace orvanel::shell {

// Names of the commands 0 to 34, indexed by the command code.
extern const std::array<const char*, 35> command_names;

// The three maps error_name searches, in this order.
const std::map<std::int32_t, std::string>& pf_error_names();
const std::map<std::int32_t, std::string>& a_error_names();
const std::map<std::int32_t, std::string>& sp_error_names();

// "PF_Err_OUT_OF_MEMORY (4)", "kSPSuiteNotFoundError ('S!Fd')",
// "UNKNOWN_ERROR (7)".
std::string error_name(std::int32_t code);

// Writes the "Error: " line of a failed host call (nothing for 0) and
// returns the code, so a call can be checked and logged in one expression.
std::int32_t log_host_failure(std::int32_t code);

}  // namespace orvanel::shell
