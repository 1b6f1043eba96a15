/*
 * Decides whether an open handle is the named entry itself by comparing the system's resolved path
 * for it with the path the entry should have. is_entry_itself splits a path into folder and name
 * and opens the folder; is_entry_of builds the expected path from that folder's final path.
 * Failing to learn either path counts as no match.
 */
#include "final_path.h"

namespace orvanel::platform::win {

std::wstring final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A short buffer makes the call return the size needed with the terminator, while success
  // returns the length without it: a first answer of 300 is followed by 299.
  if (length >= path.size()) {
    path.resize(length);
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

bool is_entry_of(HANDLE opened, HANDLE folder, const std::wstring& name) {
  std::wstring expected = final_path(folder);
  if (expected.empty() || name.empty()) return false;
  // A drive root already ends in a backslash.
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  const std::wstring actual = final_path(opened);
  return !actual.empty() &&
         ::CompareStringOrdinal(actual.c_str(), static_cast<int>(actual.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

bool is_entry_itself(HANDLE opened, const std::wstring& path) {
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
  // Keeps the separator, since "C:" alone would mean the drive's current folder, not its root.
  const std::wstring folder_path = full.substr(0, slash + 1);
  const std::wstring name = full.substr(slash + 1);

  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE folder = ::CreateFileW(folder_path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool same = is_entry_of(opened, folder, name);
  ::CloseHandle(folder);
  return same;
}

}  // namespace orvanel::platform::win
