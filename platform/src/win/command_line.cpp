#include "command_line.h"

namespace orvanel::platform::win {
namespace {

void append_quoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are escapes: double them, then escape it.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote follows: trailing backslashes must not escape it.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring compose_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    const std::wstring& argument = argv[i];
    if (i == 0) {
      // The program's name is read up to the next quote, without escapes;
      // Windows names cannot hold a quote anyway.
      line += L'"';
      line += argument;
      line += L'"';
    } else if (argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos) {
      append_quoted(line, argument);
    } else {
      line += argument;
    }
  }
  return line;
}

}  // namespace orvanel::platform::win
