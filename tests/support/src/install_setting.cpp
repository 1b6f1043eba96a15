/*
 * Redirects the per-user install path for the life of one object. On Windows the constructor saves
 * the registry value and then overwrites it; the destructor writes the saved one back, or deletes
 * the value if there was none. Elsewhere a ScopedEnv member carries the override and the
 * constructor writes the setting file below the folder it names.
 */
#include "orvanel/testing/install_setting.h"

#ifdef _WIN32
#include <windows.h>

#include <stdexcept>
#else
#include "orvanel/testing/temp_folder.h"
#endif

namespace orvanel::testing {

#ifdef _WIN32
namespace {

constexpr const wchar_t* kKey = L"Software\\DRVO";
constexpr const wchar_t* kValue = L"InstallPath";

std::wstring wide(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

void set_value(const std::wstring& text) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create the install setting's registry key");
  }
  // REG_SZ data is counted in bytes with its terminator: 4 characters take (4 + 1) * 2 = 10 bytes.
  // The result is kept so that the key is closed before a throw.
  const LONG set =
      ::RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (set != ERROR_SUCCESS) throw std::runtime_error("cannot set the install setting");
}

std::optional<std::wstring> get_value() {
  wchar_t buffer[4096];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

}  // namespace

ScopedInstallPath::ScopedInstallPath(const std::string&, const std::string& root)
    : previous_(get_value()) {
  set_value(wide(root));
}

ScopedInstallPath::~ScopedInstallPath() {
  if (previous_) {
    set_value(*previous_);
  } else {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
  }
}

#else

// config_ is built before the file is written, so if write_file throws, its destructor still
// restores the variable.
ScopedInstallPath::ScopedInstallPath(const std::string& config_home, const std::string& root)
    : config_("XDG_CONFIG_HOME", config_home) {
  write_file(config_home + "/DRVO/InstallPath", root);
}

ScopedInstallPath::~ScopedInstallPath() = default;

#endif

}  // namespace orvanel::testing
