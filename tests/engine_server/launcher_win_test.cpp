// The launcher on Windows, from the registry value to the started program:
// the install root comes from "InstallPath" under HKCU\Software\DRVO, the
// interpreter is a stand-in that reports how it was started, and its output
// lands in launcher.log of the temporary folder. The test program runs in a
// Wine prefix of its own, so its registry value reaches no other test.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "orvanel/engine_server/launcher.h"
#include "orvanel/testing/stdout_capture.h"
#include "win_test_support.h"

namespace orvanel::engine_server {
namespace {

using namespace std::chrono_literals;
using platform::testing::narrow;
using platform::testing::ScopedWinEnv;
using platform::testing::wide;
using platform::testing::WinTempFolder;

// Sets HKCU\Software\DRVO\InstallPath for the test and removes the key after.
class ScopedInstallPath {
 public:
  explicit ScopedInstallPath(const std::string& root) {
    HKEY key = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\DRVO", 0, nullptr, 0, KEY_WRITE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = wide(root);
    EXPECT_EQ(::RegSetValueExW(key, L"InstallPath", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  ~ScopedInstallPath() { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\DRVO"); }
  ScopedInstallPath(const ScopedInstallPath&) = delete;
  ScopedInstallPath& operator=(const ScopedInstallPath&) = delete;
};

std::string full_path(const std::string& path) {
  wchar_t buffer[32768];
  const DWORD length = ::GetFullPathNameW(wide(path).c_str(), 32768, buffer, nullptr);
  return narrow(std::wstring(buffer, length));
}

TEST(WinLauncher, StartsTheInterpreterOfTheRegistrysInstallRoot) {
  WinTempFolder tmp;
  // Spaces, a single quote and letters outside ASCII; no trailing backslash.
  const std::string root = tmp / "Install 'Root' \xc3\x9c\xe6\x97\xa5";
  platform::testing::copy_file(ORVANEL_FAKE_INTERPRETER,
                               root + "\\RenderEngine\\VANTIR Server.exe");
  platform::testing::create_folders(root + "\\VANTIR\\Server");
  platform::testing::create_folders(tmp / "temp");
  ScopedInstallPath setting(root);
  ScopedWinEnv temp("TMP", (tmp / "temp").c_str());
  ScopedWinEnv report_to("ORVANEL_FAKE_REPORT", (tmp / "report").c_str());
  ScopedWinEnv unbuffered("PYTHONUNBUFFERED", nullptr);
  // The server listens where its client talks, whatever this process has.
  ScopedWinEnv own_port("VANTIR_PORT", "7007");

  testing::StdoutCapture console;
  launch_server(7123);
  const std::string lines = console.finish();

  std::string server_folder = root + "\\\\VANTIR/Server";
  for (char& c : server_folder) {
    if (c == '\\') c = '/';
  }
  std::string literal;
  for (char c : server_folder) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  const std::string interpreter = root + "\\\\RenderEngine/VANTIR Server.exe";
  const std::string statement =
      "import sys;sys.path.append('" + literal + "');from launcher import launcher;launcher()";
  const std::string command_line = "\"" + interpreter + "\" -I -u -c \"" + statement + "\"";
  const std::string log_folder = tmp / "temp\\DRVO/Logs";
  EXPECT_EQ(lines, "[VTR] Launching Server to Logs: " + log_folder + "\n" +
                       "[VTR] Launching Server: " + command_line + "\n");

  auto report = platform::testing::wait_for_report(tmp / "report", 30s);
  EXPECT_EQ(report["cmdline"], command_line);
  EXPECT_EQ(report["arg#4"], statement);
  EXPECT_EQ(report["cwd"], full_path(server_folder));
  EXPECT_EQ(report["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(report["VANTIR_PORT"], "7123");
  EXPECT_EQ(report["console_window"], "no");
  // The stand-in's two lines, once it has ended.
  for (int i = 0; i < 100; ++i) {
    if (platform::testing::read_file(log_folder + "\\launcher.log").size() >= 20) break;
    ::Sleep(50);
  }
  EXPECT_EQ(platform::testing::read_file(log_folder + "\\launcher.log"), "to stdout\nto stderr\n");
}

// No RenderEngine folder at all: CreateProcess reports the missing path.
TEST(WinLauncher, AMissingInterpreterIsAFailedStartWithItsSystemError) {
  WinTempFolder tmp;
  const std::string root = tmp / "empty root";
  platform::testing::create_folders(root + "\\VANTIR\\Server");
  platform::testing::create_folders(tmp / "temp");
  ScopedInstallPath setting(root + "\\");
  ScopedWinEnv temp("TMP", (tmp / "temp").c_str());

  testing::StdoutCapture console;
  launch_server(7123);
  const std::string lines = console.finish();
  EXPECT_NE(lines.find("[VTR] path not found: " + root + "\\\\RenderEngine/VANTIR Server.exe\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("DWORD error " + std::to_string(ERROR_PATH_NOT_FOUND)), std::string::npos)
      << lines;
}

}  // namespace
}  // namespace orvanel::engine_server
