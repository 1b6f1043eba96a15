// The client starts the real reference engine from an install root of its
// own, as it does when a user's first frame finds the engine down.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/stdout_capture.h"
#include "orvanel/testing/temp_folder.h"
#include "vtr/remote_call.h"
#include "vtr/rest.h"

namespace {

using orvanel::testing::read_file;
using orvanel::testing::ScopedEnv;
using orvanel::testing::StdoutCapture;
using orvanel::testing::TempFolder;

int run(const std::string& program, const std::string& argument) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends the server the client started, found through the pid file it writes.
struct StopEngine {
  std::string pid_file;
  ~StopEngine() {
    const std::string text = read_file(pid_file);
    if (text.empty()) return;
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST(RealEngine, FirstRequestStartsTheEngineAndSucceeds) {
  TempFolder temp;
  ScopedEnv config("XDG_CONFIG_HOME", temp / "config");
  ScopedEnv tmpdir("TMPDIR", temp / "tmp");
  std::filesystem::create_directories(temp / "tmp");
  const std::string root = temp / "install root";
  ASSERT_EQ(run(ORVANEL_SOURCE_DIR "/scripts/install-engine", root), 0);
  StopEngine stop{temp / "tmp/DRVO/Logs/vantir-server.pid"};

  auto client = VTR::make_client();
  client->set_plugin("Orvanel", "0.2.2");
  StdoutCapture console;
  const bool exists = VTR::function_exists(*client, "render");
  const auto lines = orvanel::testing::lines_of(console.finish());

  EXPECT_TRUE(exists);
  EXPECT_TRUE(client->server_start_attempted == false);  // the answer cleared it
  // One start, however many attempts it took the engine to come up.
  const auto starts = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("[VTR] Cannot connect to VTR... trying to start it (", 0) == 0;
  });
  EXPECT_EQ(starts, 1);
  EXPECT_NE(read_file(temp / "tmp/DRVO/Logs/launcher.log").find("127.0.0.1"), std::string::npos)
      << read_file(temp / "tmp/DRVO/Logs/launcher.log");
  EXPECT_FALSE(read_file(stop.pid_file).empty());
}

}  // namespace
