#pragma once

#include <string>

#include "orvanel/platform/unique_fd.h"

namespace orvanel::platform {

struct CreatedFile {
  UniqueFd file;  // invalid when the file could not be made
  int error = 0;  // errno, or GetLastError() on Windows, when it could not
};

// Creates the file, or empties it when it exists, for writing. The descriptor
// is close-on-exec: a child process gets it only when it is handed over
// explicitly. A symbolic link in the last component is refused (ELOOP; on
// Windows any reparse point, ERROR_CANT_RESOLVE_FILENAME), so a link planted
// in a shared temporary folder cannot redirect the truncation.
CreatedFile create_or_truncate(const std::string& path);

}  // namespace orvanel::platform
