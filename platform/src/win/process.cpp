#include "orvanel/platform/process.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "owned_handle.h"
#include "wide_text.h"

namespace orvanel::platform {
namespace {

using win::inheritable_copy;
using win::OwnedHandle;

// The attribute list that limits inheritance to the given handles, so that
// whatever else the host left inheritable stays out of the server.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    if (handles_.empty()) return;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return;
    }
    list_ = list;
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialised_) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
  }
  // Null when the list could not be made: then the start is refused rather
  // than letting every inheritable handle through.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

StartResult failed(DWORD error) {
  return {false, static_cast<int>(error)};
}

// The name of an entry "NAME=value" of an environment block. Entries that
// Windows keeps for the current folder of each drive ("=C:=C:\\work") begin
// with their "=".
std::wstring_view entry_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment block with the additions in place, sorted by
// name as Windows keeps it; empty when the environment cannot be read or an
// addition is not UTF-8.
std::wstring environment_block_with(const EnvironmentAdditions& additions) {
  std::vector<std::wstring> added;
  for (const auto& [name, value] : additions) {
    auto wide = win::to_wide(name + "=" + value);
    if (!wide) return {};
    added.push_back(std::move(*wide));
  }
  wchar_t* own = ::GetEnvironmentStringsW();
  if (own == nullptr) return {};
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring& a) {
      return same_name(entry_name(a), entry_name(text));
    });
    if (!replaced) entries.emplace_back(text);
  }
  ::FreeEnvironmentStringsW(own);
  entries.insert(entries.end(), added.begin(), added.end());
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = entry_name(a), y = entry_name(b);
        return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                      static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

bool running_in_job() {
  BOOL in_job = FALSE;
  return ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job;
}

}  // namespace

StartResult start_detached_process(const std::vector<std::string>& argv,
                                   const std::string& working_directory, int output_fd,
                                   const EnvironmentAdditions& additions) {
  if (argv.empty() || argv.front().empty()) return failed(ERROR_FILE_NOT_FOUND);

  std::vector<std::wstring> wide_argv;
  for (const std::string& argument : argv) {
    auto wide = win::to_wide(argument);
    if (!wide) return failed(ERROR_INVALID_PARAMETER);
    wide_argv.push_back(std::move(*wide));
  }
  if (wide_argv.front().find(L'"') != std::wstring::npos) return failed(ERROR_INVALID_NAME);
  const auto wide_directory = win::to_wide(working_directory);
  if (!wide_directory || wide_directory->empty()) return failed(ERROR_DIRECTORY);

  // The program is named explicitly, by its full path: no search of the
  // program's folder, the current folder or PATH, and no ".exe" appended.
  std::wstring program(MAX_PATH, L'\0');
  DWORD length = ::GetFullPathNameW(wide_argv.front().c_str(), static_cast<DWORD>(program.size()),
                                    program.data(), nullptr);
  if (length >= program.size()) {
    program.resize(length);
    length = ::GetFullPathNameW(wide_argv.front().c_str(), static_cast<DWORD>(program.size()),
                                program.data(), nullptr);
  }
  if (length == 0 || length >= program.size()) return failed(::GetLastError());
  program.resize(length);

  std::wstring command_line = win::compose_command_line(wide_argv);
  // Without additions the child gets this process's environment as it is.
  std::wstring environment;
  if (!additions.empty()) {
    environment = environment_block_with(additions);
    if (environment.empty()) return failed(ERROR_INVALID_PARAMETER);
  }
  void* const environment_block = additions.empty() ? nullptr : environment.data();

  // Standard output and error go to the given file, or to the null device.
  OwnedHandle null_device;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (output_fd >= 0) {
    output = reinterpret_cast<HANDLE>(::_get_osfhandle(output_fd));
    if (output == INVALID_HANDLE_VALUE) return failed(ERROR_INVALID_HANDLE);
  } else {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    null_device = OwnedHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return failed(::GetLastError());
  }
  const OwnedHandle child_output = output_fd >= 0 ? inheritable_copy(output) : OwnedHandle();
  const HANDLE output_handle = output_fd >= 0 ? child_output.get() : null_device.get();
  if (output_handle == nullptr) return failed(::GetLastError());
  // Standard input is this process's own, when it has one.
  const OwnedHandle child_input = inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));

  std::vector<HANDLE> handed_over{output_handle};
  if (child_input.get() != nullptr) handed_over.push_back(child_input.get());
  const InheritedHandles inherited(handed_over);
  if (inherited.list() == nullptr) return failed(::GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input.get();
  startup.StartupInfo.hStdOutput = output_handle;
  startup.StartupInfo.hStdError = output_handle;
  startup.lpAttributeList = inherited.list();

  // No console window for the server, and a process group of its own so that
  // a Ctrl+C in the host's console does not reach it. A host inside a job
  // that lets processes break away does not take the server with it.
  DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT |
                (environment_block != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
  const bool in_job = running_in_job();
  PROCESS_INFORMATION started{};
  BOOL ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             flags | (in_job ? CREATE_BREAKAWAY_FROM_JOB : 0), environment_block,
                             wide_directory->c_str(), &startup.StartupInfo, &started);
  if (!ok && in_job && ::GetLastError() == ERROR_ACCESS_DENIED) {
    ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          environment_block, wide_directory->c_str(), &startup.StartupInfo,
                          &started);
  }
  if (!ok) return failed(::GetLastError());
  // Nothing watches the server: its handles go at once.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {true, 0};
}

}  // namespace orvanel::platform
