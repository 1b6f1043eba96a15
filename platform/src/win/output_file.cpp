#include "orvanel/platform/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "wide_text.h"

namespace orvanel::platform {
namespace {

CreatedFile failed(DWORD error) {
  CreatedFile result;
  result.error = static_cast<int>(error);
  return result;
}

}  // namespace

CreatedFile create_or_truncate(const std::string& path) {
  const auto wide_path = win::to_wide(path);
  if (!wide_path || wide_path->empty()) return failed(ERROR_INVALID_NAME);

  // Opened without truncation and without following a reparse point (a
  // symbolic link or junction), so that a link planted in a shared folder is
  // seen and refused before anything is emptied. The handle is not
  // inheritable: a started process gets it only when it is handed over.
  HANDLE file =
      ::CreateFileW(wide_path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(::GetLastError());

  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return failed(error);
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return failed(ERROR_CANT_RESOLVE_FILENAME);
  }
  if (!::SetEndOfFile(file)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return failed(error);
  }

  // Binary mode: the descriptor passes bytes through unchanged.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return failed(ERROR_TOO_MANY_OPEN_FILES);
  }
  CreatedFile result;
  result.file.reset(fd);
  return result;
}

}  // namespace orvanel::platform
