#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanel::engine_server {

// How the engine's server is started from its installation.
struct ServerCommand {
  std::string server_folder;      // engine folder + "/Server", backslashes turned into "/"
  std::string interpreter;        // the engine's own Python interpreter
  std::string statement;          // puts the server folder on the path and calls launcher()
  std::string command_line;       // the whole command as one quoted line, for the console
  std::vector<std::string> argv;  // what is executed: no shell ever parses command_line
};

// `text` written so that it can stand between single quotes of a Python
// literal and mean itself: backslashes and single quotes are escaped.
std::string python_single_quoted_body(std::string_view text);

ServerCommand compose_server_command(const std::string& engine_folder,
                                     const std::string& server_executable);

}  // namespace orvanel::engine_server
