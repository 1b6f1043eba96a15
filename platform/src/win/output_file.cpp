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

std::wstring final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.resize(length);
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

// Whether the opened file is the entry `name` of the folder that `path`
// names, and not something a link there leads to. Systems that resolve links
// below the reparse-point machinery (Wine's view of a Unix symbolic link)
// give themselves away by the final path of what they opened.
bool is_entry_itself(HANDLE file, const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return false;
  full.resize(length);
  const std::size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 >= full.size()) return false;
  const std::wstring folder_path = full.substr(0, slash + 1);
  const std::wstring name = full.substr(slash + 1);

  HANDLE folder = ::CreateFileW(folder_path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = final_path(folder);
  ::CloseHandle(folder);
  if (expected.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  const std::wstring opened = final_path(file);
  return !opened.empty() &&
         ::CompareStringOrdinal(opened.c_str(), static_cast<int>(opened.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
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
      ::GetFileType(file) != FILE_TYPE_DISK || !is_entry_itself(file, *wide_path)) {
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
