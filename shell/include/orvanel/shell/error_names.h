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

}  // namespace orvanel::shell
