/*
 * Checks the text that starts the server: a Python statement that appends the server folder to
 * sys.path and runs the launcher, the quoted command line, and the argument list with the same
 * parts unquoted. Escaping is tested alone first, then inside the composed statement.
 */
#include "orvanel/engine_server/server_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel::engine_server {
namespace {

// Backslashes and single quotes gain a backslash while double quotes stay: the two characters \'
// become the four characters \\\'.
TEST(ServerCommand, EscapesWhatWouldEndAPythonSingleQuotedLiteral) {
  const struct {
    std::string text, body;
  } cases[] = {
      {"", ""},           {"/opt/DRVO//VANTIR/Server", "/opt/DRVO//VANTIR/Server"},
      {"it's", "it\\'s"}, {"back\\slash", "back\\\\slash"},
      {"\\'", "\\\\\\'"}, {"say \"hi\"", "say \"hi\""},
  };
  for (const auto& c : cases) EXPECT_EQ(python_single_quoted_body(c.text), c.body) << c.text;
}

TEST(ServerCommand, ComposesFolderStatementAndCommandLine) {
  // Backslashes in the folder become forward slashes, while the executable keeps its own. A quote
  // stays plain in server_folder and is escaped only in the statement.
  const struct {
    std::string engine_folder, executable;
    std::string server_folder, statement_folder;
  } cases[] = {
      {"/opt/DRVO//VANTIR", "/opt/DRVO//RenderEngine/VANTIR Server.exe", "/opt/DRVO//VANTIR/Server",
       "/opt/DRVO//VANTIR/Server"},
      {"C:\\Program Files\\DRVO\\\\VANTIR",
       "C:\\Program Files\\DRVO\\\\RenderEngine/VANTIR Server.exe",
       "C:/Program Files/DRVO//VANTIR/Server", "C:/Program Files/DRVO//VANTIR/Server"},
      {"/srv/x');import os;os.system('id//VANTIR", "/srv/e.exe",
       "/srv/x');import os;os.system('id//VANTIR/Server",
       "/srv/x\\');import os;os.system(\\'id//VANTIR/Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine_folder);
    const ServerCommand command = compose_server_command(c.engine_folder, c.executable);
    const std::string statement = "import sys;sys.path.append('" + c.statement_folder +
                                  "');from launcher import launcher;launcher()";
    EXPECT_EQ(command.server_folder, c.server_folder);
    EXPECT_EQ(command.interpreter, c.executable);
    EXPECT_EQ(command.statement, statement);
    EXPECT_EQ(command.command_line, "\"" + c.executable + "\" -I -u -c \"" + statement + "\"");
    EXPECT_EQ(command.argv, (std::vector<std::string>{c.executable, "-I", "-u", "-c", statement}));
  }
}

}  // namespace
}  // namespace orvanel::engine_server
