#include "orvanel/platform/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "final_path.h"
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
  // An existing entry is opened as it is; a missing one is made only as a new
  // file (CREATE_NEW), which never goes through a link to nothing.
  const auto open = [&](DWORD disposition) {
    return ::CreateFileW(wide_path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  };
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    file = open(OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND) break;
    file = open(CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) break;
    // There and not there: another creator was quicker (the next round
    // opens its file), or the name is a link to nothing.
    if (attempt == 1) return failed(ERROR_CANT_RESOLVE_FILENAME);
  }
  if (file == INVALID_HANDLE_VALUE) return failed(::GetLastError());

  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return failed(error);
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(file) != FILE_TYPE_DISK || !win::is_entry_itself(file, *wide_path)) {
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
