// Prints what the per-user setting reader makes of one registry value, for
// the registry cases that a script sets up with `reg add`:
//   setting_probe KEY VALUE_NAME
// One line: "found <text>", "key_unavailable" or "value_unavailable"; the
// text is UTF-8, written as bytes.

#include <shellapi.h>
#include <windows.h>

#include <string>

#include "orvanel/platform/user_setting.h"
#include "win_test_support.h"

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc != 3) return 100;
  using orvanel::platform::testing::narrow;
  const auto setting = orvanel::platform::read_user_setting(narrow(argv[1]), narrow(argv[2]));
  ::LocalFree(argv);
  std::string line;
  switch (setting.status) {
    case orvanel::platform::SettingStatus::found:
      line = "found " + setting.text;
      break;
    case orvanel::platform::SettingStatus::key_unavailable:
      line = "key_unavailable";
      break;
    case orvanel::platform::SettingStatus::value_unavailable:
      line = "value_unavailable";
      break;
  }
  line += "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
  return 0;
}
