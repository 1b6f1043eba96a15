/*
 * Starts real programs with start_detached_process and checks what arrives on the other side. The
 * child is fake_interpreter.exe, which inherits ORVANEL_FAKE_REPORT and describes its command
 * line, folder, environment and handles in the file named there. A detached start leaves nothing
 * to wait on, so the tests poll for that report with wait_for_report. The child writes to its
 * output streams before it makes the report, so once the report is there the log can be read too.
 */
#include "orvanel/platform/process.h"

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "orvanel/platform/environment.h"
#include "orvanel/platform/output_file.h"
#include "win_test_support.h"

namespace orvanel::platform {
namespace {

using namespace std::chrono_literals;
using testing::narrow;
using testing::ScopedWinEnv;
using testing::wait_for_report;
using testing::wide;
using testing::WinTempFolder;

std::string fake_interpreter() {
  return testing::program_folder() + "\\fake_interpreter.exe";
}

// Gives the form in which Windows reports a path: slashes become backslashes and doubled
// separators become one. Paths put together by hand can then be compared with those in the report.
// The path does not have to exist.
std::string full_path(const std::string& path) {
  wchar_t buffer[32768];
  const DWORD length = ::GetFullPathNameW(wide(path).c_str(), 32768, buffer, nullptr);
  return narrow(std::wstring(buffer, length));
}

// The engine's layout under an install root whose name has spaces, single
// quotes and letters outside ASCII, with the paths composed the way the
// launcher composes them (doubled separator after the root, a forward slash
// before the program's name) and the statement's literal escaped.
TEST(WinDetachedProcess, TheLauncherCommandLineReachesTheInterpreterUnchanged) {
  WinTempFolder tmp;
  // The root ends in a backslash and the next part begins with one, which gives the doubled
  // separator. The copy below goes to the same file under its plain spelling.
  const std::string root = tmp / "Prog 'files' \xc3\x9cn\xc3\xaf \xe6\x97\xa5\\";
  const std::string interpreter = root + "\\RenderEngine" + "/VANTIR Server.exe";
  testing::copy_file(fake_interpreter(), root + "RenderEngine\\VANTIR Server.exe");
  std::string server_folder = root + "\\VANTIR" + "/Server";
  testing::create_folders(server_folder);
  for (char& c : server_folder) {
    if (c == '\\') c = '/';
  }
  std::string literal;
  // A bare single quote would end the Python string early, so "Prog 'files'" becomes "Prog
  // \'files\'" inside the statement.
  for (char c : server_folder) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  const std::string statement =
      "import sys;sys.path.append('" + literal + "');from launcher import launcher;launcher()";
  // The program and the statement contain spaces and are quoted; the three options stay bare. The
  // backslashes before single quotes are not doubled, since a backslash is special only before a
  // double quote.
  const std::string command_line = "\"" + interpreter + "\" -I -u -c \"" + statement + "\"";

  // An inheritable handle of the host that must not reach the server.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE leaked = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(leaked, nullptr);
  // An inherited handle keeps its value in the child, so the number, passed through the
  // environment, lets the child test whether that handle is open there.
  const std::string leaked_value = std::to_string(reinterpret_cast<std::uintptr_t>(leaked));
  ScopedWinEnv probe("ORVANEL_FAKE_PROBE_HANDLE", leaked_value.c_str());
  ScopedWinEnv report_to("ORVANEL_FAKE_REPORT", (tmp / "report").c_str());
  // Removes the variable and remembers its old state. The set_env below then sets it through the
  // platform layer, and the child must see that value.
  ScopedWinEnv unbuffered("PYTHONUNBUFFERED", nullptr);
  ASSERT_TRUE(set_env("PYTHONUNBUFFERED", "1"));

  testing::create_folders(tmp / "Logs");
  CreatedFile log = create_or_truncate(tmp / "Logs\\launcher.log");
  ASSERT_TRUE(log.file) << log.error;
  const StartResult result = start_detached_process({interpreter, "-I", "-u", "-c", statement},
                                                    server_folder, log.file.get());
  // The child holds its own handle to the log by now. Both handles are closed before the
  // assertion, which could leave the test early; the event had to stay open during the start, or
  // its check would mean nothing.
  log.file.reset();
  ::CloseHandle(leaked);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.error, 0);

  auto report = wait_for_report(tmp / "report", 30s);
  EXPECT_EQ(report["cmdline"], command_line);
  EXPECT_EQ(report["arg"], "-I");
  EXPECT_EQ(report["arg#2"], "-u");
  EXPECT_EQ(report["arg#3"], "-c");
  EXPECT_EQ(report["arg#4"], statement);
  // count() is used because report[...] would insert an empty entry for a missing key.
  EXPECT_EQ(report.count("arg#5"), 0u);
  EXPECT_EQ(report["cwd"], full_path(server_folder));
  EXPECT_EQ(report["exe"], full_path(root + "RenderEngine\\VANTIR Server.exe"));
  EXPECT_EQ(report["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(report["console_window"], "no");
  EXPECT_EQ(report["probe_handle"], "closed");
  EXPECT_EQ(testing::read_file(tmp / "Logs\\launcher.log"), "to stdout\nto stderr\n");
}

TEST(WinDetachedProcess, TheProgramGetsOurEnvironmentWithTheAdditionsInPlace) {
  WinTempFolder tmp;
  ScopedWinEnv report_to("ORVANEL_FAKE_REPORT", (tmp / "report").c_str());
  ScopedWinEnv kept("PYTHONUNBUFFERED", "1");
  // Names are the same whatever their case: ours gives way to the addition.
  ScopedWinEnv replaced("vantir_port", "7007");
  // The report shows both sources: PYTHONUNBUFFERED comes from our environment, VANTIR_PORT from
  // the list given here.
  const StartResult result =
      start_detached_process({fake_interpreter()}, tmp.path(), -1, {{"VANTIR_PORT", "7123"}});
  ASSERT_TRUE(result.started) << result.error;
  auto report = wait_for_report(tmp / "report", 30s);
  EXPECT_EQ(report["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(report["VANTIR_PORT"], "7123");
  // Only the child's environment changes.
  EXPECT_EQ(get_env("VANTIR_PORT"), "7007");
}

TEST(WinDetachedProcess, EveryArgumentArrivesAsItWasGiven) {
  WinTempFolder tmp;
  ScopedWinEnv report_to("ORVANEL_FAKE_REPORT", (tmp / "report").c_str());
  const std::vector<std::string> arguments = {
      "plain",    "",         "two words",   "quote\"inside", "trailing\\",
      "a b\\",    "x\\\\\"y", "back\\slash", "tab\there",     "\xc3\xa9t\xc3\xa9",
      "'single'", "\"",       "%PATH%",      "a&b|c^d",
  };
  std::vector<std::string> argv = {fake_interpreter()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // No output file: the streams go to the null device.
  const StartResult result = start_detached_process(argv, tmp.path(), -1);
  ASSERT_TRUE(result.started) << result.error;
  auto report = wait_for_report(tmp / "report", 30s);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Matches the numbering of wait_for_report: the first argument is "arg", the second "arg#2".
    const std::string key = i == 0 ? "arg" : "arg#" + std::to_string(i + 1);
    EXPECT_EQ(report[key], arguments[i]) << key;
  }
  EXPECT_EQ(report.count("arg#" + std::to_string(arguments.size() + 1)), 0u);
}

TEST(WinDetachedProcess, ARelativeProgramIsFoundFromTheCallersFolderOnly) {
  WinTempFolder tmp;
  testing::copy_file(fake_interpreter(), tmp / "bin\\probe.exe");
  testing::create_folders(tmp / "elsewhere");
  ScopedWinEnv report_to("ORVANEL_FAKE_REPORT", (tmp / "report").c_str());
  wchar_t before[32768];
  ::GetCurrentDirectoryW(32768, before);
  // The current folder belongs to the whole process. It is changed just for the two starts and put
  // back before the assertions, so a failure cannot leave later tests in a folder that is about to
  // be deleted. "elsewhere" has no bin folder, so the program can be found only from the caller's
  // folder.
  ASSERT_TRUE(::SetCurrentDirectoryW(wide(tmp.path()).c_str()));
  const StartResult relative = start_detached_process({"bin\\probe.exe"}, tmp / "elsewhere", -1);
  // Without ".exe" nothing is found: no extension is added, no path searched.
  const StartResult bare = start_detached_process({"bin\\probe"}, tmp / "elsewhere", -1);
  ::SetCurrentDirectoryW(before);
  ASSERT_TRUE(relative.started) << relative.error;
  EXPECT_EQ(wait_for_report(tmp / "report", 30s)["cwd"], full_path(tmp / "elsewhere"));
  EXPECT_FALSE(bare.started);
  EXPECT_EQ(bare.error, static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST(WinDetachedProcess, AFailedStartReportsTheSystemErrorCode) {
  WinTempFolder tmp;
  testing::write_file(tmp / "plain.txt", "not a program");
  testing::create_folders(tmp / "a folder");
  // An empty argument list must give an error code instead of a read of its first element. A
  // double quote cannot be part of a Windows file name, nor be escaped within the program's name
  // on a command line.
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::string working_directory;
    DWORD error;
  } cases[] = {
      {"missing program", {tmp / "missing.exe"}, tmp.path(), ERROR_FILE_NOT_FOUND},
      {"missing working folder", {fake_interpreter()}, tmp / "nowhere", ERROR_DIRECTORY},
      {"not a program", {tmp / "plain.txt"}, tmp.path(), ERROR_BAD_EXE_FORMAT},
      {"no program at all", {}, tmp.path(), ERROR_FILE_NOT_FOUND},
      {"a quote in the program's name", {tmp / "a\"b.exe"}, tmp.path(), ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StartResult result = start_detached_process(c.argv, c.working_directory, -1);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, static_cast<int>(c.error));
  }
}

// The host starts the program and exits at once; the program, still asleep
// then, goes on and writes to the log it inherited.
TEST(WinDetachedProcess, TheProgramOutlivesItsHost) {
  WinTempFolder tmp;
  ScopedWinEnv report_to("ORVANEL_FAKE_REPORT", (tmp / "report").c_str());
  // The delay passes from this process through the host to the program. It has to outlast the
  // host's exit, or the check that no report exists yet would fail.
  ScopedWinEnv delay("ORVANEL_FAKE_DELAY_MS", "1500");
  const std::string host = testing::program_folder() + "\\detached_host.exe";
  // The quotes are needed because the temporary folder's name has spaces. None of these paths ends
  // in a backslash, which would escape the closing quote.
  std::wstring command = L"\"" + wide(host) + L"\" \"" + wide(fake_interpreter()) + L"\" \"" +
                         wide(tmp.path()) + L"\" \"" + wide(tmp / "launcher.log") + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  // Starts as a failure, so that a failed query does not pass for exit code 0.
  DWORD host_exit = 1;
  ::GetExitCodeProcess(process.hProcess, &host_exit);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(host_exit, 0u);
  EXPECT_FALSE(testing::file_exists(tmp / "report")) << "the program ran before its host ended";

  // An empty map means that the time ran out without a report.
  EXPECT_FALSE(wait_for_report(tmp / "report", 30s).empty());
  EXPECT_EQ(testing::read_file(tmp / "launcher.log"), "to stdout\nto stderr\n");
}

}  // namespace
}  // namespace orvanel::platform
