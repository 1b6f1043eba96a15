/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call measures, the second fills a
 * string of exactly that size. Both directions are strict, so malformed text gives nullopt, while
 * empty text gives an empty string.
 */
#include "wide_text.h"

#include <windows.h>

#include <climits>

namespace orvanel::platform::win {

std::optional<std::wstring> to_wide(std::string_view text) {
  // The API rejects a zero length, so empty text must return before the calls.
  if (text.empty()) return std::wstring();
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // An explicit length keeps the terminator out of the count: the two bytes C3 A9 need one unit.
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                            needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

// Unlike to_wide, this lets an embedded NUL through.
std::optional<std::string> to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(),
                            needed, nullptr, nullptr) != needed) {
    return std::nullopt;
  }
  return narrow;
}

}  // namespace orvanel::platform::win
