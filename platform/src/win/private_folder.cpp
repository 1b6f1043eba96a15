#include "orvanel/platform/private_folder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "final_path.h"
#include "handle_io.h"
#include "owned_handle.h"
#include "wide_text.h"

namespace orvanel::platform {
namespace {

using win::OwnedHandle;

// The folders of the chain stay open until the file in the last one is
// made: they are opened without FILE_SHARE_DELETE, so nobody can rename or
// remove a level (and put a link in its place) while they are held.
struct OpenedChain {
  std::vector<OwnedHandle> folders;
  std::wstring path;  // of the last folder, with a trailing backslash
  PrivateFolderStatus status;
};

OpenedChain failed(DWORD error, bool refused = false) {
  OpenedChain result;
  result.status = {static_cast<int>(error), refused};
  return result;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\0\\/:*?\"<>|", 10)) == std::string_view::npos;
}

constexpr DWORD kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The base is trusted as it is (links followed, shared fully); the levels
// of the chain are opened as themselves and held.
OwnedHandle open_folder(const std::wstring& path, bool is_base) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (is_base ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const DWORD share = is_base ? kHeldShare | FILE_SHARE_DELETE : kHeldShare;
  return OwnedHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                                   OPEN_EXISTING, flags, nullptr));
}

// 0 when the handle is a plain folder (or file), else the refusal.
DWORD kind_error(HANDLE handle, bool want_folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return ::GetLastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (want_folder != is_folder) return want_folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
  return 0;
}

OpenedChain open_chain(const std::string& base, std::string_view chain) {
  const auto wide_base = win::to_wide(base);
  if (!wide_base || wide_base->empty()) return failed(ERROR_INVALID_NAME);
  std::wstring path = *wide_base;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';

  OpenedChain opened;
  OwnedHandle current = open_folder(path, true);
  if (!current) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
    current = open_folder(path, true);
  }
  if (!current) return failed(::GetLastError());

  while (!chain.empty()) {
    const std::size_t slash = chain.find('/');
    const std::string_view name = chain.substr(0, slash);
    chain = slash == std::string_view::npos ? std::string_view() : chain.substr(slash + 1);
    const auto wide_name = win::to_wide(name);
    if (!is_plain_name(name) || !wide_name) return failed(ERROR_INVALID_NAME);
    const std::wstring next_path = path + *wide_name;
    if (!::CreateDirectoryW(next_path.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return failed(::GetLastError());
    }
    OwnedHandle next = open_folder(next_path, false);
    if (!next) return failed(::GetLastError());
    if (const DWORD refused = kind_error(next.get(), true)) return failed(refused, true);
    if (!win::is_entry_of(next.get(), current.get(), *wide_name)) {
      return failed(ERROR_CANT_RESOLVE_FILENAME, true);
    }
    opened.folders.push_back(std::move(current));
    current = std::move(next);
    path = next_path + L'\\';
  }
  opened.folders.push_back(std::move(current));
  opened.path = std::move(path);
  return opened;
}

// Opens a file of the held folder for writing, made when missing, without
// following a link in its place; nothing is truncated or written before it
// has proved to be a plain file of that folder.
OwnedHandle open_private_file(const OpenedChain& chain, std::string_view name, DWORD access,
                              DWORD& error) {
  const auto wide_name = win::to_wide(name);
  if (!is_plain_name(name) || !wide_name) {
    error = ERROR_INVALID_NAME;
    return OwnedHandle();
  }
  const std::wstring path = chain.path + *wide_name;
  // An existing entry is opened as it is; a missing one is made only as a
  // new file (CREATE_NEW), which never goes through a link to nothing.
  const auto open = [&](DWORD disposition) {
    return OwnedHandle(
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  OwnedHandle file;
  for (int attempt = 0; attempt < 2 && !file; ++attempt) {
    file = open(OPEN_EXISTING);
    if (file || ::GetLastError() != ERROR_FILE_NOT_FOUND) break;
    file = open(CREATE_NEW);
    if (file || ::GetLastError() != ERROR_FILE_EXISTS) break;
    // There and not there: another creator was quicker (the next round
    // opens its file), or the name is a link to nothing.
    if (attempt == 1) {
      error = ERROR_CANT_RESOLVE_FILENAME;
      return OwnedHandle();
    }
  }
  if (!file) {
    error = ::GetLastError();
    return OwnedHandle();
  }
  error = kind_error(file.get(), false);
  if (error == 0 && ::GetFileType(file.get()) != FILE_TYPE_DISK) error = ERROR_ACCESS_DENIED;
  if (error == 0 && !win::is_entry_of(file.get(), chain.folders.back().get(), *wide_name)) {
    error = ERROR_CANT_RESOLVE_FILENAME;
  }
  if (error != 0) return OwnedHandle();
  return file;
}

}  // namespace

PrivateFolderStatus make_private_folders(const std::string& base, std::string_view chain) {
  return open_chain(base, chain).status;
}

CreatedFile create_private_file(const std::string& base, std::string_view chain,
                                std::string_view name) {
  CreatedFile result;
  const OpenedChain opened = open_chain(base, chain);
  if (opened.folders.empty()) {
    result.error = opened.status.error;
    return result;
  }
  DWORD error = 0;
  OwnedHandle file = open_private_file(opened, name, GENERIC_WRITE, error);
  if (!file || !::SetEndOfFile(file.get())) {
    result.error = static_cast<int>(file ? ::GetLastError() : error);
    return result;
  }
  // Binary mode: the descriptor passes bytes through unchanged.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    result.error = ERROR_TOO_MANY_OPEN_FILES;
    return result;
  }
  file.release();
  result.file.reset(fd);
  return result;
}

bool append_to_private_file(const std::string& base, std::string_view chain, std::string_view name,
                            std::string_view data) {
  const OpenedChain opened = open_chain(base, chain);
  if (opened.folders.empty()) return false;
  DWORD error = 0;
  // Append-only access: every write lands at the end of the file, also when
  // another process appends at the same time.
  OwnedHandle file = open_private_file(opened, name, FILE_APPEND_DATA | SYNCHRONIZE, error);
  if (!file) return false;
  if (!win::write_all(file.get(), data.data(), data.size())) return false;
  return ::CloseHandle(file.release()) != 0;
}

}  // namespace orvanel::platform
