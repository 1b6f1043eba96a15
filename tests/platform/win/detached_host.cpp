// A host that starts a program detached, with its output in a log file, and
// exits at once: whatever the program does afterwards, it does without it.
//   detached_host PROGRAM WORKING_FOLDER LOG_FILE
// Exit code 0 when the start worked, else the system's error code.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include "orvanel/platform/output_file.h"
#include "orvanel/platform/process.h"
#include "win_test_support.h"

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc != 4) return 100;
  using orvanel::platform::testing::narrow;
  const std::string program = narrow(argv[1]);
  const std::string folder = narrow(argv[2]);
  const std::string log_path = narrow(argv[3]);
  ::LocalFree(argv);

  orvanel::platform::CreatedFile log = orvanel::platform::create_or_truncate(log_path);
  if (!log.file) return log.error;
  const auto result = orvanel::platform::start_detached_process({program}, folder, log.file.get());
  return result.started ? 0 : result.error;
}
