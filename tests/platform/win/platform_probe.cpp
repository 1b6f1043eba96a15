// Prints what the platform layer makes of things that scripts set up from
// outside Wine (registry values written with `reg add`, Unix symbolic links):
//   platform_probe setting KEY VALUE_NAME
//     "found <text>", "key_unavailable" or "value_unavailable"
//   platform_probe truncate PATH
//     "created" or "refused <system error code>"
//   platform_probe private BASE CHAIN NAME
//     the same for a file made in private folders below BASE
//   platform_probe append BASE CHAIN NAME
//     "appended" or "refused"
// One line, UTF-8, written as bytes.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "orvanel/platform/output_file.h"
#include "orvanel/platform/private_folder.h"
#include "orvanel/platform/user_setting.h"
#include "win_test_support.h"

namespace {

using orvanel::platform::testing::narrow;

std::string setting(const std::string& key, const std::string& value_name) {
  const auto found = orvanel::platform::read_user_setting(key, value_name);
  switch (found.status) {
    case orvanel::platform::SettingStatus::found:
      return "found " + found.text;
    case orvanel::platform::SettingStatus::key_unavailable:
      return "key_unavailable";
    case orvanel::platform::SettingStatus::value_unavailable:
      return "value_unavailable";
  }
  return "?";
}

std::string truncate(const std::string& path) {
  const auto created = orvanel::platform::create_or_truncate(path);
  return created.file ? "created" : "refused " + std::to_string(created.error);
}

std::string make_private(const std::string& base, const std::string& chain,
                         const std::string& name) {
  const auto created = orvanel::platform::create_private_file(base, chain, name);
  return created.file ? "created" : "refused " + std::to_string(created.error);
}

std::string append_private(const std::string& base, const std::string& chain,
                           const std::string& name) {
  return orvanel::platform::append_to_private_file(base, chain, name, "appended\n") ? "appended"
                                                                                    : "refused";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string line;
  if (argc == 4 && std::wstring(argv[1]) == L"setting") {
    line = setting(narrow(argv[2]), narrow(argv[3]));
  } else if (argc == 3 && std::wstring(argv[1]) == L"truncate") {
    line = truncate(narrow(argv[2]));
  } else if (argc == 5 && std::wstring(argv[1]) == L"private") {
    line = make_private(narrow(argv[2]), narrow(argv[3]), narrow(argv[4]));
  } else if (argc == 5 && std::wstring(argv[1]) == L"append") {
    line = append_private(narrow(argv[2]), narrow(argv[3]), narrow(argv[4]));
  } else {
    return 100;
  }
  ::LocalFree(argv);
  line += "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
  return 0;
}
