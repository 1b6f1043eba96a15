#include "orvanel/platform/executable.h"

#include <windows.h>

#include "wide_text.h"

namespace orvanel::platform {

std::string executable_path() {
  // Long paths exceed MAX_PATH: grow until the name fits (the call fills the
  // whole buffer when it does not).
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() <= 32768) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return win::to_utf8(path).value_or(std::string());
    }
    path.resize(path.size() * 2);
  }
  return {};
}

}  // namespace orvanel::platform
