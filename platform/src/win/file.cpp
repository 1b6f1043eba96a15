#include "orvanel/platform/file.h"

#include <windows.h>

#include "handle_io.h"
#include "wide_text.h"

namespace orvanel::platform {

bool append_to_file(const std::string& path, std::string_view data) {
  const auto wide_path = win::to_wide(path);
  if (!wide_path || wide_path->empty()) return false;
  // Append-only access: every write lands at the end of the file, also when
  // another process appends at the same time.
  HANDLE file = ::CreateFileW(wide_path->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = win::write_all(file, data.data(), data.size());
  return ::CloseHandle(file) != 0 && ok;
}

}  // namespace orvanel::platform
