/*
 * Turns what Windows reports about a folder into plain strings and flags that can be examined
 * without further system calls. folder_facts reads the attributes first, then the owner and access
 * list, passing each list entry through entry_of; SIDs become text in sid_text, so they can be
 * compared as strings. An empty string stands for a SID or path that could not be obtained.
 * install_administrators produces SIDs in that same text form.
 */
#include "windows_folders.h"

#include <windows.h>
// windows.h first: the security headers use its types.
#include <aclapi.h>
#include <sddl.h>

namespace orvanel::install {

namespace {

std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// A folder's path as Windows opens the folder itself: without the trailing
// backslash, which would make Wine (and a path through a link) look at what
// a link points to. A root keeps it.
std::wstring without_trailing_backslash(const std::wstring& path) {
  // "C:\" has three characters and stays whole, since "C:" alone means the current folder on that
  // drive. "C:\Apps\" becomes "C:\Apps"; only one backslash is removed.
  const bool root = path.size() == 3 && path[1] == L':';
  if (root || path.empty() || path.back() != L'\\') return path;
  return path.substr(0, path.size() - 1);
}

AccessEntry entry_of(const ACE_HEADER* header) {
  AccessEntry entry;
  entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
  // Every kind of entry keeps its mask right after the header; the plain
  // and the callback kinds keep the SID after it. The object kinds, which
  // folders do not use, count as granting to someone unknown.
  entry.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
  switch (header->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      entry.denies = true;
      [[fallthrough]];
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      entry.sid = sid_text(
          const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->SidStart));
      break;
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      entry.denies = true;
      break;
    // The SID stays empty here, while the mask read above is still reported.
    default:
      break;
  }
  return entry;
}

}  // namespace

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FolderFacts> folder_facts(const std::wstring& path) {
  const std::wstring name = without_trailing_backslash(path);
  FolderFacts facts;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Only these two errors mean absence. Any other, such as access denied, yields facts marked
    // unreadable, so a folder that cannot be examined is not taken for a missing one.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    facts.readable = false;
    return facts;
  }
  facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    facts.readable = false;
    return facts;
  }
  facts.owner = sid_text(owner);
  facts.readable = !facts.owner.empty();
  // A null DACL grants everyone full access, whereas a present but empty one grants nobody any;
  // the entry list is empty in both cases, so this flag tells them apart.
  facts.has_dacl = dacl != nullptr;
  for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!::GetAce(dacl, index, &ace)) {
      facts.readable = false;
      break;
    }
    // The entry is copied out because owner, list and entries all point into the descriptor, which
    // is freed after the loop.
    facts.dacl.push_back(entry_of(static_cast<const ACE_HEADER*>(ace)));
  }
  ::LocalFree(descriptor);
  return facts;
}

std::vector<std::wstring> install_administrators() {
  std::vector<std::wstring> administrators = administrator_sids();
  BYTE group[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof group;
  BOOL member = FALSE;
  // The membership check counts only an enabled group, so an administrator's unelevated UAC token,
  // where the group is deny-only, adds nothing to the list.
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, group, &size) ||
      !::CheckTokenMembership(nullptr, group, &member) || !member) {
    return administrators;
  }
  HANDLE token = nullptr;
  // An impersonating thread's token comes first, matching the identity that the membership check
  // used; the process token is the fallback.
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return administrators;
  }
  DWORD bytes = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> user(bytes);
  if (bytes != 0 && ::GetTokenInformation(token, TokenUser, user.data(), bytes, &bytes)) {
    const std::wstring sid = sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    if (!sid.empty()) administrators.push_back(sid);
  }
  ::CloseHandle(token);
  return administrators;
}

std::wstring full_path(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // The first call counts the terminating null, the second does not: for "C:\a" needed is 5 and
  // written 4. A result of needed or more means the path no longer fits.
  if (written == 0 || written >= needed) return {};
  full.resize(written);
  return full;
}

}  // namespace orvanel::install
