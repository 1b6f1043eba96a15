// The installer's one custom action: where the effect module and the program
// folder go. Windows Installer cannot enumerate registry keys itself, and
// every After Effects version records the hosts' common plug-in folder under
// a key named after that version.

#include <windows.h>
// windows.h first: the installer's headers use its types.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "folder_choice.h"
#include "folder_trust.h"
#include "windows_folders.h"

namespace {

using orvanel::install::as_folder;
using orvanel::install::choose_common_plugin_folder;
using orvanel::install::distrust;
using orvanel::install::folder_facts;
using orvanel::install::full_path;
using orvanel::install::install_administrators;
using orvanel::install::is_directory;
using orvanel::install::join_paths;
using orvanel::install::owned_folders;
using orvanel::install::read_folder;
using orvanel::install::RecordedHost;
using orvanel::install::same_folder;
using orvanel::install::way_up;
using orvanel::install::WayFolder;

// Where the installer remembers its folders, so that repairs, upgrades and
// the removal act on the folders of the first install even when the hosts'
// settings have changed since.
constexpr const wchar_t* kProductKey = L"SOFTWARE\\DRVO\\Orvanel";
constexpr const wchar_t* kHostsKey = L"SOFTWARE\\Adobe\\After Effects";

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  std::wstring value(64, L'\0');
  DWORD size = static_cast<DWORD>(value.size());
  UINT result = ::MsiGetPropertyW(install, name, value.data(), &size);
  if (result == ERROR_MORE_DATA) {
    value.resize(size + 1);
    size = static_cast<DWORD>(value.size());
    result = ::MsiGetPropertyW(install, name, value.data(), &size);
  }
  if (result != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

void log_line(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = ::MsiCreateRecord(1);
  if (record == 0) return;
  ::MsiRecordSetStringW(record, 0, L"Orvanel: [1]");
  ::MsiRecordSetStringW(record, 1, text.c_str());
  ::MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  ::MsiCloseHandle(record);
}

// A string value of an open key, expanded when it is REG_EXPAND_SZ; nothing
// for other types or values longer than any folder could be.
bool read_text(HKEY key, const wchar_t* name, std::wstring& out) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > 4096 * sizeof(wchar_t)) return false;
  std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  raw.resize(bytes / sizeof(wchar_t));
  while (!raw.empty() && raw.back() == L'\0') raw.pop_back();
  if (type == REG_SZ) {
    out = raw;
    return true;
  }
  const DWORD needed = ::ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
  if (needed == 0) return false;
  std::wstring expanded(needed, L'\0');
  if (::ExpandEnvironmentStringsW(raw.c_str(), expanded.data(), needed) == 0) return false;
  while (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
  out = expanded;
  return true;
}

bool read_machine_text(const wchar_t* key_path, const wchar_t* name, std::wstring& out) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool found = read_text(key, name, out);
  ::RegCloseKey(key);
  return found;
}

std::vector<RecordedHost> recorded_hosts() {
  std::vector<RecordedHost> hosts;
  HKEY root = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostsKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY,
                      &root) != ERROR_SUCCESS) {
    return hosts;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    const LONG result =
        ::RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // no version is that long
    if (result != ERROR_SUCCESS) break;
    const std::wstring version(name, length);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, version.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::wstring folder;
    if (read_text(key, L"CommonPluginInstallPath", folder)) hosts.push_back({version, folder});
    ::RegCloseKey(key);
  }
  ::RegCloseKey(root);
  return hosts;
}

// The folder `text` names when this install may write into it, else why
// not. The install runs elevated: a folder that a standard user can
// redirect or fill would let them choose where it writes.
orvanel::install::FolderText trusted_folder(const std::wstring& text) {
  auto read = read_folder(text);
  if (!read.folder) return read;
  const std::wstring full = full_path(*read.folder);
  if (!same_folder(full, *read.folder)) {
    return {std::nullopt, L"is no full path (Windows reads it as " + full + L")"};
  }
  static const std::vector<std::wstring> administrators = install_administrators();
  if (auto why = distrust(*read.folder, folder_facts, administrators)) return {std::nullopt, *why};
  return read;
}

bool set_property(MSIHANDLE install, const wchar_t* name, const std::wstring& value) {
  return ::MsiSetPropertyW(install, name, value.c_str()) == ERROR_SUCCESS;
}

// A folder property as the command line gave it, else as an earlier install
// remembered it (then set here); empty when neither did.
std::wstring given_or_remembered(MSIHANDLE install, const wchar_t* name,
                                 const wchar_t* remembered_as) {
  const std::wstring given = property(install, name);
  if (!given.empty()) {
    const auto folder = trusted_folder(given);
    if (folder.folder) {
      log_line(install, std::wstring(name) + L" given: " + given);
      return *folder.folder;
    }
    log_line(install,
             std::wstring(L"ignored the given ") + name + L" " + given + L": " + folder.refusal);
    // Left set, the property would still place the folder.
    if (!set_property(install, name, L"")) return {};
  }
  std::wstring text;
  if (!read_machine_text(kProductKey, remembered_as, text)) return {};
  const auto [folder, refusal] = trusted_folder(text);
  if (!folder) {
    log_line(install, std::wstring(L"ignored the remembered ") + remembered_as + L" " + text +
                          L": " + refusal);
    return {};
  }
  log_line(install, std::wstring(name) + L" as installed before: " + *folder);
  return set_property(install, name, *folder) ? *folder : std::wstring();
}

}  // namespace

// Chooses INSTALLDIR and MEDIACORE, the parents of the program folder and of
// the module's folder: the command line's, else the remembered ones, else
// (for MEDIACORE) the newest After Effects' common plug-in folder. Left
// unset, the package's defaults apply: Program Files\DRVO\Orvanel and the
// hosts' standard Common\Plug-ins\7.0\MediaCore. Then finds the folders on
// the way that this install creates, or an earlier one created: each gets
// its Directory set and its OWN_ property, which installs the component
// holding it; CREATEDFOLDERS records them for the next time.
extern "C" __declspec(dllexport) UINT __stdcall ChooseFolders(MSIHANDLE install) {
  const std::wstring program_files = property(install, L"ProgramFiles64Folder");
  const auto base = as_folder(program_files);
  if (!base) {
    log_line(install, L"ProgramFiles64Folder is no folder: " + program_files);
    return ERROR_INSTALL_FAILURE;
  }

  std::wstring install_dir = given_or_remembered(install, L"INSTALLDIR", L"InstallFolder");
  std::wstring media_core = given_or_remembered(install, L"MEDIACORE", L"MediaCoreFolder");
  if (media_core.empty()) {
    const std::vector<RecordedHost> hosts = recorded_hosts();
    for (const RecordedHost& host : hosts) {
      log_line(install,
               L"After Effects " + host.version + L" records " + host.common_plugin_folder);
    }
    const auto usable = [install](const std::wstring& folder) {
      if (!is_directory(folder)) return false;
      const auto refusal = trusted_folder(folder).refusal;
      if (!refusal.empty()) log_line(install, L"ignored " + folder + L": " + refusal);
      return refusal.empty();
    };
    if (const auto found = choose_common_plugin_folder(hosts, usable)) {
      log_line(install, L"MEDIACORE from After Effects: " + *found);
      if (!set_property(install, L"MEDIACORE", *found)) return ERROR_INSTALL_FAILURE;
      media_core = *found;
    } else {
      log_line(install, L"no After Effects records an existing common plug-in folder");
      media_core = *base + L"Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\";
    }
  }
  if (install_dir.empty()) install_dir = *base + L"DRVO\\Orvanel\\";
  // The defaults are checked too, and nothing is left to fall back on when
  // one is refused; a removal goes on, since it writes nothing there.
  const bool removing = property(install, L"REMOVE") == L"ALL";
  for (const std::wstring* folder : {&media_core, &install_dir}) {
    const auto refusal = trusted_folder(*folder).refusal;
    if (!refusal.empty()) {
      log_line(install, L"refused " + *folder + L": " + refusal);
      if (!removing) return ERROR_INSTALL_FAILURE;
    }
  }

  // The Directory rows of the package that hold the folders on the way: the
  // module's parent and four above it, the program folder's parent.
  std::vector<WayFolder> way =
      way_up(media_core, {L"MEDIACORE", L"MEDIACOREVERSIONFOLDER", L"ADOBEPLUGINSFOLDER",
                          L"ADOBECOMMONFOLDER", L"ADOBEFOLDER"});
  if (const auto program = as_folder(install_dir)) {
    std::wstring parent = program->substr(0, program->size() - 1);
    parent.erase(parent.rfind(L'\\') + 1);
    for (WayFolder& folder : way_up(parent, {L"DRVOFOLDER"})) way.push_back(folder);
  }
  std::wstring recorded;
  read_machine_text(kProductKey, L"CreatedFolders", recorded);
  const std::vector<WayFolder> owned = owned_folders(way, recorded, is_directory);
  for (const WayFolder& folder : owned) {
    log_line(install, L"the install owns " + folder.path);
    if (!set_property(install, folder.directory.c_str(), folder.path) ||
        !set_property(install, (L"OWN_" + folder.directory).c_str(), L"1")) {
      return ERROR_INSTALL_FAILURE;
    }
  }
  return set_property(install, L"CREATEDFOLDERS", join_paths(owned)) ? ERROR_SUCCESS
                                                                     : ERROR_INSTALL_FAILURE;
}
