#include "orvanel/platform/user_setting.h"

#include <windows.h>

#include <array>

#include "wide_text.h"

namespace orvanel::platform {
namespace {

// Closes an open registry key when it goes.
class OpenKey {
 public:
  explicit OpenKey(HKEY key) : key_(key) {}
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() { ::RegCloseKey(key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

UserSetting read_user_setting(std::string_view key_path, std::string_view value_name) {
  const auto wide_key = win::to_wide(key_path);
  if (!wide_key) return {SettingStatus::key_unavailable, {}};
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, wide_key->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {SettingStatus::key_unavailable, {}};
  }
  const OpenKey open_key(key);

  const auto wide_name = win::to_wide(value_name);
  if (!wide_name) return {SettingStatus::value_unavailable, {}};
  // The value must fit this buffer: data that does not is refused
  // (ERROR_MORE_DATA), not cut.
  std::array<wchar_t, max_setting_bytes / sizeof(wchar_t)> buffer{};
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(max_setting_bytes);
  if (::RegQueryValueExW(key, wide_name->c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return {SettingStatus::value_unavailable, {}};
  }
  // Only text values name a folder; a number or binary data would be read
  // as garbage. REG_EXPAND_SZ is taken as it is, without expansion.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {SettingStatus::value_unavailable, {}};

  // The data need not be terminated: only the bytes the value holds count,
  // up to the first NUL among them.
  std::wstring_view text(buffer.data(), size / sizeof(wchar_t));
  const std::size_t end = text.find(L'\0');
  if (end != std::wstring_view::npos) text = text.substr(0, end);
  // Text and terminator must fit, as a file of the other platforms must be
  // shorter than the buffer.
  if (text.size() >= buffer.size()) return {SettingStatus::value_unavailable, {}};
  auto utf8 = win::to_utf8(text);
  if (!utf8) return {SettingStatus::value_unavailable, {}};
  return {SettingStatus::found, std::move(*utf8)};
}

}  // namespace orvanel::platform
