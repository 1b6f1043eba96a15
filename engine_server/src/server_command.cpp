/*
 * Builds the command that runs the engine's Python launcher, once as a single command line and
 * once as an argument vector, both around the same statement; it starts nothing itself.
 */
#include "orvanel/engine_server/server_command.h"

#include <algorithm>

namespace orvanel::engine_server {

// Puts a backslash before each backslash and single quote, so O'Neil becomes O\'Neil. The caller
// supplies the surrounding quotes.
std::string python_single_quoted_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

ServerCommand compose_server_command(const std::string& engine_folder,
                                     const std::string& server_executable) {
  ServerCommand command;
  command.server_folder = engine_folder + "/Server";
  std::replace(command.server_folder.begin(), command.server_folder.end(), '\\', '/');
  command.interpreter = server_executable;
  // Escaped so that no folder name can end the literal and add code of its own.
  command.statement = "import sys;sys.path.append('" +
                      python_single_quoted_body(command.server_folder) +
                      "');from launcher import launcher;launcher()";
  // -I keeps Python from picking up environment variables and user packages, so the statement
  // itself must add the server folder before it imports launcher.
  command.command_line =
      "\"" + command.interpreter + "\" -I -u -c " + "\"" + command.statement + "\"";
  command.argv = {command.interpreter, "-I", "-u", "-c", command.statement};
  return command;
}

}  // namespace orvanel::engine_server
