/*
 * Starts a small Python probe with start_detached_process and checks what the program sees of its
 * caller. The probe writes its arguments, folder, ids, open descriptors, blocked signals and test
 * variables to a report file, which wait_for_report turns into a map. The report has to travel
 * through a file because a detached program is no child of the test and cannot be waited for.
 * Failed starts are checked by their error number and by the absence of any child left over.
 */
#include "orvanel/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "orvanel/platform/output_file.h"
#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::platform {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Reports how it was started into the file named by its first argument.
constexpr const char* probe_script = R"(#!/usr/bin/python3
import os, signal, sys
fds = {}
for name in os.listdir('/proc/self/fd'):
    try:
        target = os.readlink('/proc/self/fd/' + name)
    except OSError:
        continue
    if not target.startswith('/proc/'):
        fds[int(name)] = target
blocked = sorted(int(s) for s in signal.pthread_sigmask(signal.SIG_BLOCK, []))
report = [
    'args=' + '|'.join(sys.argv[2:]),
    'cwd=' + os.getcwd(),
    'pid=%d' % os.getpid(),
    'sid=%d' % os.getsid(0),
    'ppid=%d' % os.getppid(),
    'fds=' + ','.join('%d:%s' % kv for kv in sorted(fds.items())),
    'blocked=' + ','.join(map(str, blocked)),
]
report += ['env.%s=%s' % kv for kv in sorted(os.environ.items()) if kv[0].startswith('ORVANEL_TEST_')]
print('to stdout', flush=True)
print('to stderr', file=sys.stderr, flush=True)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write('\n'.join(report) + '\n')
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
)";

// The script needs the owner's execute bit, or the start would fail with EACCES as it does for
// plain.txt further down.
std::string install_probe(const TempFolder& tmp, const std::string& relative = "bin/probe") {
  const std::string path = tmp / relative;
  write_file(path, probe_script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

// Polls for the file for up to 20 seconds. The probe writes under a .tmp name and renames it when
// done, so a report that exists is a complete one.
std::map<std::string, std::string> wait_for_report(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<std::string, std::string> report;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=' only, so "env.ORVANEL_TEST_ADDED=a=b c" keeps "a=b c" as its value.
    const auto eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

// Names what a descriptor points at, in the same form as the probe's own list, or gives an empty
// string if the link cannot be read. readlink adds no terminating zero, so the length has to come
// from its result.
std::string descriptor_target(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// True when this process has no child at all, reaped or not.
bool has_no_children() {
  // waitpid gives 0 for a child still running and a process id for one that has ended, so only
  // ECHILD means none. It also reaps an ended child, so asking again after a false may give true.
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(DetachedProcess, RunsInItsOwnSessionWithOnlyTheStandardStreams) {
  TempFolder tmp;
  const std::string probe = install_probe(tmp);
  fs::create_directories(tmp / "work dir");
  // A descriptor without close-on-exec and a blocked signal: neither may
  // reach the started program.
  const int leaked = ::open((tmp / "bin").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(leaked, 0);
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &previous);

  CreatedFile output = create_or_truncate(tmp / "output.log");
  ASSERT_TRUE(output.file);
  // The probe takes the first argument as its report path and lists the rest. The space and the
  // quote would show if a shell had split the command on the way.
  const StartResult result = start_detached_process({probe, tmp / "report", "two words", "it's"},
                                                    tmp / "work dir", output.file.get());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  // Closes our copy only; the program goes on writing through its own descriptors.
  output.file.reset();

  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.error, 0);
  // Any helper process used for the start must already be reaped when the call returns, and the
  // program itself must not be our child.
  EXPECT_TRUE(has_no_children());

  auto report = wait_for_report(tmp / "report");
  EXPECT_EQ(report["args"], "two words|it's");
  EXPECT_EQ(report["cwd"], tmp / "work dir");
  // A session of its own, of which it is not the leader, so it can never
  // take a controlling terminal.
  EXPECT_NE(report["sid"], std::to_string(::getsid(0)));
  // In a session's leader both ids are equal.
  EXPECT_NE(report["sid"], report["pid"]);
  EXPECT_NE(report["ppid"], std::to_string(::getpid()));
  EXPECT_EQ(report["blocked"], "");
  // Standard input is expected to be the one this test has. If the test runs with it closed, the
  // target is empty and the expected list starts at descriptor 1.
  const std::string stdin_target = descriptor_target(0);
  const std::string log = tmp / "output.log";
  // Comparing the whole list is what catches the leaked folder descriptor. The probe leaves out
  // targets under /proc/, which drops the descriptor it opens to read the list.
  EXPECT_EQ(report["fds"],
            (stdin_target.empty() ? "" : "0:" + stdin_target + ",") + "1:" + log + ",2:" + log);
  // The probe flushes both lines before it writes its report, so they are in the log by now.
  EXPECT_EQ(read_file(log), "to stdout\nto stderr\n");
}

TEST(DetachedProcess, WithoutAnOutputFileTheStreamsGoToTheNullDevice) {
  TempFolder tmp;
  const std::string probe = install_probe(tmp);
  const StartResult result = start_detached_process({probe, tmp / "report"}, tmp.path(), -1);
  ASSERT_TRUE(result.started) << result.error;
  auto report = wait_for_report(tmp / "report");
  // Searches instead of comparing the whole list, since an entry for standard input may come
  // first.
  EXPECT_NE(report["fds"].find("1:/dev/null,2:/dev/null"), std::string::npos) << report["fds"];
}

TEST(DetachedProcess, TheProgramGetsOurEnvironmentWithTheAdditionsInPlace) {
  TempFolder tmp;
  const std::string probe = install_probe(tmp);
  testing::ScopedEnv kept("ORVANEL_TEST_KEPT", "ours");
  testing::ScopedEnv replaced("ORVANEL_TEST_REPLACED", "ours");
  testing::ScopedEnv missing("ORVANEL_TEST_ADDED", std::nullopt);
  const StartResult result = start_detached_process(
      {probe, tmp / "report"}, tmp.path(), -1,
      {{"ORVANEL_TEST_REPLACED", "theirs"}, {"ORVANEL_TEST_ADDED", "a=b c"}});
  ASSERT_TRUE(result.started) << result.error;
  auto report = wait_for_report(tmp / "report");
  EXPECT_EQ(report["env.ORVANEL_TEST_KEPT"], "ours");
  EXPECT_EQ(report["env.ORVANEL_TEST_REPLACED"], "theirs");
  EXPECT_EQ(report["env.ORVANEL_TEST_ADDED"], "a=b c");
  // Only the child's environment changes.
  EXPECT_EQ(::getenv("ORVANEL_TEST_REPLACED"), std::string("ours"));
  // The null check comes from the caller's side: an addition made with setenv in this process
  // would show up here.
  EXPECT_EQ(::getenv("ORVANEL_TEST_ADDED"), nullptr);
}

TEST(DetachedProcess, ARelativeProgramIsFoundFromTheCallersFolder) {
  TempFolder tmp;
  install_probe(tmp, "bin/probe");
  // This folder holds no bin/probe, so the start succeeds only if the relative path is resolved
  // against the caller's folder and not the new working folder.
  fs::create_directories(tmp / "elsewhere");
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  const StartResult result =
      start_detached_process({"bin/probe", tmp / "report"}, tmp / "elsewhere", -1);
  // The current folder belongs to the whole process. It is put back before the ASSERT, which could
  // leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(wait_for_report(tmp / "report")["cwd"], tmp / "elsewhere");
}

TEST(DetachedProcess, AFailedStartReportsTheErrorNumberAndLeavesNoChild) {
  TempFolder tmp;
  const std::string probe = install_probe(tmp);
  write_file(tmp / "plain.txt", "not a program");
  write_file(tmp / "a-file", "");
  // Each case expects the errno value of the step that fails, be it the change of folder or the
  // start of the program. A folder has execute bits but still cannot be run, hence EACCES, and an
  // empty argument list counts as a missing program.
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::string working_directory;
    int error;
  } cases[] = {
      {"missing program", {tmp / "missing"}, tmp.path(), ENOENT},
      {"not executable", {tmp / "plain.txt"}, tmp.path(), EACCES},
      {"a folder as program", {tmp / "bin"}, tmp.path(), EACCES},
      {"missing working folder", {probe, tmp / "report"}, tmp / "nowhere", ENOENT},
      {"working folder is a file", {probe, tmp / "report"}, tmp / "a-file", ENOTDIR},
      {"no program at all", {}, tmp.path(), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StartResult result = start_detached_process(c.argv, c.working_directory, -1);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, c.error);
    // A failure must clean up as well as a success: a child left unreaped in one case would show
    // here.
    EXPECT_TRUE(has_no_children());
  }
  // The two cases with a bad working folder name a probe that could run, so a report would mean
  // that it was started all the same.
  EXPECT_FALSE(fs::exists(tmp / "report"));
}

}  // namespace
}  // namespace orvanel::platform
