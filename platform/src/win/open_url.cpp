#include "orvanel/platform/open_url.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "wide_text.h"

namespace orvanel::platform {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The shell's "open" runs programs and documents as readily as it opens
// pages: only a web address, without control characters, goes to it.
bool is_openable_web_address(std::string_view address) {
  if (!starts_with_ignoring_case(address, "http://") &&
      !starts_with_ignoring_case(address, "https://")) {
    return false;
  }
  return std::none_of(address.begin(), address.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool open_url(const std::string& address) {
  if (!is_openable_web_address(address)) return false;
  const auto wide_address = win::to_wide(address);
  if (!wide_address) return false;
  // Shell extensions that handle the address may need COM on this thread;
  // a thread that already has it in another mode keeps it as it is.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide_address->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result > 32;
}

}  // namespace orvanel::platform
