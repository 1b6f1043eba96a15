/*
 * Overrides one environment variable per object, through two helpers that keep the same contract
 * on both platforms: current() gives nullopt for an unset variable, and apply() removes the
 * variable when handed nullopt. That lets the destructor pass the saved state straight back.
 * Objects that override the same name must end in reverse order of creation, or an older override
 * is put back.
 */
#include "orvanel/testing/scoped_env.h"

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace orvanel::testing {
namespace {

#ifdef _WIN32
// The process environment block, which the code under test reads and
// started programs inherit; the C runtime's copy is kept in step for getenv.
std::wstring wide(const std::string& text) {
  // The first call only measures. The explicit input length leaves the terminator out of the
  // count: "abc" gives 3.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
  return result;
}

std::optional<std::string> current(const std::string& name) {
  const std::wstring wide_name = wide(name);
  ::SetLastError(ERROR_SUCCESS);
  // Without a buffer the size includes the terminator, while the second call returns the length
  // without it: "ab" gives 3, then 2.
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> value(size);
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length),
                                          nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), result.data(), bytes,
                        nullptr, nullptr);
  return result;
}

void apply(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = wide(name);
  if (value) {
    const std::wstring wide_value = wide(*value);
    ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
  } else {
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    ::_wputenv_s(wide_name.c_str(), L"");
  }
}
#else
std::optional<std::string> current(const std::string& name) {
  // The copy matters because a later setenv or unsetenv may invalidate the pointer getenv
  // returned.
  if (const char* old = ::getenv(name.c_str())) return std::string(old);
  return std::nullopt;
}

void apply(const std::string& name, const std::optional<std::string>& value) {
  // The final 1 makes setenv replace an existing value; with 0 the old one would stay.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
#endif

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Must come before apply(), or the override itself would be saved as the earlier state.
  previous_ = current(name_);
  apply(name_, value);
}

ScopedEnv::~ScopedEnv() {
  apply(name_, previous_);
}

}  // namespace orvanel::testing
