#include "orvanel/engine_server/launcher.h"

#include <chrono>
#include <string>

#include "orvanel/diagnostics/console.h"
#include "orvanel/engine_server/locator.h"
#include "orvanel/engine_server/server_command.h"
#include "orvanel/platform/environment.h"
#include "orvanel/platform/output_file.h"
#include "orvanel/platform/private_folder.h"
#include "orvanel/platform/process.h"
#include "orvanel/platform/sleep.h"

namespace orvanel::engine_server {
namespace {

using std::chrono::milliseconds;

// The server's log must show its lines as they are written. Only the
// started process gets the variable: the host's own environment is not the
// effect's to change, and a change there races with every thread reading it.
constexpr const char* kUnbufferedVariable = "PYTHONUNBUFFERED";

void report_failed_start(const ServerCommand& command, int error) noexcept {
  diagnostics::vtr_console_line("Could not start the server launcher: " + command.command_line +
                                " from " + command.server_folder);
  try {
    diagnostics::vtr_console_line("DWORD error " + std::to_string(error));
  } catch (...) {
    diagnostics::vtr_console_line("Could not get error code");
  }
}

// The log file, when it was made, is closed when this returns, by whatever
// path: the started server keeps its own copy.
void start_server(std::int32_t port) {
  const std::string engine_folder = get_engine_folder();
  const std::string server_executable = get_server_executable();
  const ServerCommand command = compose_server_command(engine_folder, server_executable);

  const UserTempLocation logs = user_temp_location("Logs");
  const std::string log_folder = get_user_temp_folder(logs);
  diagnostics::vtr_console_line("Launching Server to Logs: " + log_folder);
  diagnostics::vtr_console_line("Launching Server: " + command.command_line);

  // The log folder lies in the shared temporary folder: a folder or link
  // that another user planted there is refused, and the server then starts
  // without a log.
  platform::CreatedFile log = platform::create_private_file(logs.base, logs.chain, "launcher.log");
  if (!log.file)
    diagnostics::vtr_console_line("Could not create log file: " + std::to_string(log.error));

  const platform::StartResult started = platform::start_detached_process(
      command.argv, command.server_folder, log.file.get(),
      {{kServerPortVariable, std::to_string(port)}, {kUnbufferedVariable, "1"}});
  if (!started.started) {
    report_failed_start(command, started.error);
    return;
  }
  platform::sleep_for(milliseconds(250));
  platform::sleep_for(milliseconds(100));
}

}  // namespace

void launch_server(std::int32_t port) noexcept {
  try {
    start_server(port);
  } catch (...) {
    // The launch ends where the error arose; the caller retries on its own.
  }
}

}  // namespace orvanel::engine_server
