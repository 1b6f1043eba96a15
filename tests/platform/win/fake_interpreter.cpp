// Stands in for the engine's interpreter: reports how it was started into the
// file named by ORVANEL_FAKE_REPORT (after ORVANEL_FAKE_DELAY_MS, when set),
// then writes one line to each of its standard output and error.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>

#include "orvanel/platform/executable.h"
#include "win_test_support.h"

namespace {

using orvanel::platform::testing::narrow;

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
  return std::wstring(buffer, length);
}

void write_to(DWORD which, const char* text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(which), text, static_cast<DWORD>(std::string(text).size()), &written,
              nullptr);
}

// Whether a handle value of the parent names an open handle here too.
std::string handle_state(const std::wstring& value) {
  if (value == L"<unset>") return "none";
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) ? "open" : "closed";
}

}  // namespace

int main() {
  const std::wstring delay = variable(L"ORVANEL_FAKE_DELAY_MS");
  if (delay != L"<unset>") ::Sleep(static_cast<DWORD>(std::stoul(delay)));

  std::string report;
  report += "cmdline=" + narrow(::GetCommandLineW()) + "\n";
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) report += "arg=" + narrow(argv[i]) + "\n";
  ::LocalFree(argv);
  wchar_t cwd[32768];
  report += "cwd=" + narrow(std::wstring(cwd, ::GetCurrentDirectoryW(32768, cwd))) + "\n";
  report += "exe=" + orvanel::platform::executable_path() + "\n";
  report += "PYTHONUNBUFFERED=" + narrow(variable(L"PYTHONUNBUFFERED")) + "\n";
  report += "VANTIR_PORT=" + narrow(variable(L"VANTIR_PORT")) + "\n";
  report += "console_window=" + std::string(::GetConsoleWindow() ? "yes" : "no") + "\n";
  report += "probe_handle=" + handle_state(variable(L"ORVANEL_FAKE_PROBE_HANDLE")) + "\n";

  write_to(STD_OUTPUT_HANDLE, "to stdout\n");
  write_to(STD_ERROR_HANDLE, "to stderr\n");

  // Written under another name and moved, so that the test never reads half.
  const std::wstring target = variable(L"ORVANEL_FAKE_REPORT");
  if (target == L"<unset>") return 2;
  const std::wstring partial = target + L".partial";
  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  ::WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  ::CloseHandle(file);
  return ::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
