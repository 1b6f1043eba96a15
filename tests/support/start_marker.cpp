// Stands in for the engine's interpreter where the tests cannot use a
// script (Windows): notes the port it was given (VANTIR_PORT) in the file
// named after the program itself plus ".port", then each start by appending
// "x" to the one named after it plus ".started", and ends.

#include <windows.h>

#include <string>

namespace {

bool write_to(const std::wstring& path, DWORD disposition, DWORD access, const std::string& data) {
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok != FALSE;
}

std::string port_variable() {
  char value[64];
  const DWORD length = ::GetEnvironmentVariableA("VANTIR_PORT", value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

}  // namespace

int main() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return 1;
  path.resize(length);
  if (!write_to(path + L".port", CREATE_ALWAYS, GENERIC_WRITE, port_variable())) return 1;
  return write_to(path + L".started", OPEN_ALWAYS, FILE_APPEND_DATA, "x") ? 0 : 1;
}
