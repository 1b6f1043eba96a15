// Stands in for the engine's interpreter where the tests cannot use a
// script (Windows): notes each start by appending "x" to the file named
// after the program itself plus ".started", and ends.

#include <windows.h>

#include <string>

int main() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return 1;
  path.resize(length);
  path += L".started";
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, "x", 1, &written, nullptr);
  ::CloseHandle(file);
  return ok ? 0 : 1;
}
