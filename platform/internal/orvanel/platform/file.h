#pragma once

#include <string>
#include <string_view>

namespace orvanel::platform {

// Opens the file for appending (created when missing, shared with other
// processes), writes the data in one call, closes it. False when any step
// fails; nothing is retried.
bool append_to_file(const std::string& path, std::string_view data);

}  // namespace orvanel::platform
