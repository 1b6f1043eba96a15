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
#include <vector>

#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/stdout_capture.h"
#include "orvanel/testing/temp_folder.h"
#include "orvanel/testing/test_engine.h"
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

// A user's machine with the reference engine installed and not running.
class RealEngine : public ::testing::Test {
 protected:
  TempFolder temp;
  ScopedEnv config{"XDG_CONFIG_HOME", temp / "config"};
  ScopedEnv tmpdir{"TMPDIR", temp / "tmp"};

  void SetUp() override {
    std::filesystem::create_directories(temp / "tmp");
    ASSERT_EQ(run(ORVANEL_SOURCE_DIR "/scripts/install-engine", temp / "install root"), 0);
  }
  std::string logs() const { return temp / "tmp/DRVO/Logs"; }
  std::string launcher_log() const { return read_file(logs() + "/launcher.log"); }

  // Asks the engine through a fresh client on `port`; the console lines.
  std::vector<std::string> first_request(std::int32_t port) {
    auto client = VTR::make_client(port);
    client->set_plugin("Orvanel", "0.2.2");
    StdoutCapture console;
    const bool exists = VTR::function_exists(*client, "render");
    const auto lines = orvanel::testing::lines_of(console.finish());
    EXPECT_TRUE(exists);
    EXPECT_FALSE(client->link().start_attempted());  // the answer cleared it
    return lines;
  }
};

// One start, however many attempts it took the engine to come up.
long starts_in(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("[VTR] Cannot connect to VTR... trying to start it (", 0) == 0;
  });
}

TEST_F(RealEngine, FirstRequestStartsTheEngineAndSucceeds) {
  StopEngine stop{logs() + "/vantir-server.pid"};
  EXPECT_EQ(starts_in(first_request(VTR::kDefaultPort)), 1);
  EXPECT_NE(launcher_log().find("127.0.0.1"), std::string::npos) << launcher_log();
  EXPECT_FALSE(read_file(stop.pid_file).empty());
}

// The engine is told the client's port: a client on another port gets its
// answer there, and no engine comes up on the default port.
TEST_F(RealEngine, AClientOnAnotherPortStartsTheEngineOnThatPort) {
  orvanel::testing::TestEngine probe;
  const int port = probe.port();
  probe.stop();
  StopEngine stop{logs() + "/vantir-server-" + std::to_string(port) + ".pid"};
  EXPECT_EQ(starts_in(first_request(port)), 1);
  EXPECT_NE(launcher_log().find("listening on http://127.0.0.1:" + std::to_string(port) + "/api"),
            std::string::npos)
      << launcher_log();
  EXPECT_FALSE(read_file(stop.pid_file).empty());
  EXPECT_FALSE(std::filesystem::exists(logs() + "/vantir-server.pid"));
}

}  // namespace
