#pragma once

#include <string>
#include <vector>

namespace orvanel::platform::win {

// One command line that the C runtime's argument parser (and
// CommandLineToArgvW) splits back into exactly `argv`. The program's name is
// always in double quotes; an argument is quoted only when it is empty or
// holds a space, a tab or a double quote, and backslashes are doubled only
// where they stand before a quote. So {"C:\a b\x.exe", "-c", "print(1)"}
// gives "C:\a b\x.exe" -c print(1).
std::wstring compose_command_line(const std::vector<std::wstring>& argv);

}  // namespace orvanel::platform::win
