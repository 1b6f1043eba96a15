// Helper programs on Windows: CreateProcessW with anonymous pipes. The
// program is looked up on PATH by this file (with ".exe" first, then the name
// as it is, so that Wine can start a Linux program of that name), and the
// child inherits only the handles meant for it.

#include "orvanel/platform/child_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process_system.h"
#include "command_line.h"
#include "handle_io.h"
#include "owned_handle.h"
#include "wide_text.h"

namespace orvanel::platform {
namespace {

using Handle = win::OwnedHandle;
using win::inheritable_copy;

std::string last_error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(error);
  if (length > 0 && text != nullptr) {
    std::wstring_view view(text, length);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r')) view.remove_suffix(1);
    if (auto utf8 = win::to_utf8(view)) result = *utf8 + " (" + result + ")";
  }
  if (text != nullptr) ::LocalFree(text);
  return result;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program's full path: a name with a folder in it is used as it is;
// a bare name is looked for in each folder of PATH.
std::wstring find_program(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (const std::wstring& candidate : {folder + name + L".exe", folder + name}) {
      if (is_file(candidate)) return candidate;
    }
  }
  return {};
}

// One pipe; only the child's end may be inherited, and only by the child it
// is handed to (an attribute list names it).
struct PipeEnds {
  Handle read;
  Handle write;
};

PipeEnds make_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 1 << 20)) {
    throw std::runtime_error("cannot create a pipe: " + last_error_text(::GetLastError()));
  }
  return {Handle(read), Handle(write)};
}

Handle null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void keep_to_ourselves(const Handle& handle) {
  ::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, 0);
}

// Starts the program with the three standard handles; the process handle.
HANDLE spawn(const std::vector<std::string>& argv, HANDLE input, HANDLE output, HANDLE error) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<std::wstring> wide_argv;
  for (const std::string& argument : argv) {
    auto wide = win::to_wide(argument);
    if (!wide) throw std::runtime_error("cannot start " + argv[0] + ": argument is not UTF-8");
    wide_argv.push_back(std::move(*wide));
  }
  const std::wstring program = find_program(wide_argv.front());
  if (program.empty()) throw std::runtime_error("cannot start " + argv[0] + ": not found on PATH");
  std::wstring command_line = win::compose_command_line(wide_argv);

  std::vector<HANDLE> handed_over;
  for (HANDLE h : {input, output, error}) {
    if (h != nullptr && std::find(handed_over.begin(), handed_over.end(), h) == handed_over.end()) {
      handed_over.push_back(h);
    }
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + last_error_text(::GetLastError()));
  }
  const bool listed =
      ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_over.data(),
                                  handed_over.size() * sizeof(HANDLE), nullptr, nullptr);
  const DWORD list_error = ::GetLastError();
  if (!listed) {
    ::DeleteProcThreadAttributeList(list);
    throw std::runtime_error("cannot start " + argv[0] + ": " + last_error_text(list_error));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION started{};
  // A process group of its own: a Ctrl+C in the console reaches only this
  // program, which then ends the child's input in an orderly way.
  const BOOL ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   nullptr, &startup.StartupInfo, &started);
  const DWORD start_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!ok)
    throw std::runtime_error("cannot start " + argv[0] + ": " + last_error_text(start_error));
  ::CloseHandle(started.hThread);
  return started.hProcess;
}

// Our end of a pipe as a C runtime descriptor, which UniqueFd owns.
UniqueFd to_descriptor(Handle handle, int mode) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), mode | _O_BINARY);
  if (fd < 0) throw std::runtime_error("cannot use a pipe");
  handle.release();
  return UniqueFd(fd);
}

HANDLE process_handle(std::intptr_t child) {
  return reinterpret_cast<HANDLE>(child);
}

}  // namespace

namespace detail {

int wait_for_child(std::intptr_t child) {
  const HANDLE process = process_handle(child);
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

void terminate_child(std::intptr_t child) {
  // Windows has no polite signal for a program without a window; the exit
  // code tells the wait that it was ended (as 128 + SIGTERM does on POSIX).
  ::TerminateProcess(process_handle(child), 128 + 15);
}

void release_child(std::intptr_t child) {
  ::CloseHandle(process_handle(child));
}

}  // namespace detail

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipe pipe, bool quiet_stderr) {
  PipeEnds ends;
  if (pipe != Pipe::none) ends = make_pipe();
  Handle input, output, error;
  if (pipe == Pipe::to_child) {
    keep_to_ourselves(ends.write);
    input = std::move(ends.read);
  } else {
    input = pipe == Pipe::from_child ? null_device(GENERIC_READ)
                                     : inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));
  }
  if (pipe == Pipe::from_child) {
    keep_to_ourselves(ends.read);
    output = std::move(ends.write);
  } else {
    output = inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE));
  }
  error = quiet_stderr ? null_device(GENERIC_WRITE)
                       : inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE));
  process_ = reinterpret_cast<std::intptr_t>(spawn(argv, input.get(), output.get(), error.get()));
  // The child's ends close here; ours stays.
  if (pipe == Pipe::to_child) {
    pipe_ = to_descriptor(std::move(ends.write), _O_WRONLY);
  } else if (pipe == Pipe::from_child) {
    pipe_ = to_descriptor(std::move(ends.read), _O_RDONLY);
  }
}

CapturedRun run_captured(const std::vector<std::string>& argv) {
  PipeEnds out = make_pipe();
  PipeEnds err = make_pipe();
  keep_to_ourselves(out.read);
  keep_to_ourselves(err.read);
  const Handle input = null_device(GENERIC_READ);
  const Handle process(spawn(argv, input.get(), out.write.get(), err.write.get()));
  // Only the child may hold the writing ends, or the reads never see the end.
  out.write.reset();
  err.write.reset();
  // Both streams are drained together so that neither can fill up and stall
  // the child: anonymous pipes have no poll, so standard error gets a thread.
  CapturedRun run;
  std::thread error_reader([&] {
    char buffer[4096];
    while (const std::size_t got = win::read_some(err.read.get(), buffer, sizeof buffer)) {
      run.err.append(buffer, got);
    }
  });
  char buffer[4096];
  while (const std::size_t got = win::read_some(out.read.get(), buffer, sizeof buffer)) {
    run.out.append(buffer, got);
  }
  error_reader.join();
  run.status = detail::wait_for_child(reinterpret_cast<std::intptr_t>(process.get()));
  return run;
}

}  // namespace orvanel::platform
