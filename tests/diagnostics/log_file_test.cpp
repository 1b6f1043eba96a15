/*
 * Writes through the log into real files and reads them back to check text, location and
 * permissions. The fixture points LOCALAPPDATA at a temporary folder, and the tests about
 * fallbacks override it and the other folder variables with ScopedEnv. Log name and environment
 * belong to the whole process, so one test's settings would reach the next unless they are put
 * back. The tests use LogLine as a temporary and expect its line in the file once the statement
 * ends, with no flush or close call.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "orvanel/diagnostics/log.h"
#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::diagnostics {
namespace {

using orvanel::testing::ScopedEnv;
using orvanel::testing::TempFolder;

// Describes one physical line with exactly six fractional digits. "off" is absent because that
// level is dropped, while "unknown" covers numbers outside the named levels.
const std::regex kLinePattern(
    R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[(trace|debug|info|warn|err|critical|unknown)\] \[thread \d+\] .*)");

// A file that is missing or cannot be opened gives an empty list, not an error, so callers assert
// the size before they index.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogFile : public ::testing::Test {
 protected:
  // The rename test leaves another name behind, and file("Orvanel") would then look at the wrong
  // file.
  void SetUp() override { set_log_name("Orvanel"); }
  void TearDown() override { set_log_name("Orvanel"); }

  std::filesystem::path file(const std::string& name) const {
    return std::filesystem::path(root_.path()) / "DRVO" / "Logs" / (name + ".log");
  }

  // Must stay declared before env_: members are initialized in order of declaration, and env_
  // reads root_.path().
  TempFolder root_;
  ScopedEnv env_{"LOCALAPPDATA", root_.path()};
};

TEST_F(LogFile, WritesFilteredLinesAndFollowsTheRename) {
  { LogLine line(LogLevel::info); }  // nothing inserted: nothing written
  EXPECT_FALSE(std::filesystem::exists(file("Orvanel")));

  LogLine(LogLevel::info) << "Welcome!";
  LogLine(LogLevel::debug) << "dropped";
  LogLine(LogLevel::trace) << "dropped";
  // "off" has a higher number than critical, so a plain minimum-level comparison would let it
  // through.
  LogLine(LogLevel::off) << "dropped";
  LogLine(LogLevel::critical) << "number " << 42 << ' ' << 1.5;
  // The new name applies from the next line on. What was written earlier stays in the old file,
  // which is why two files are read below.
  set_log_name("Orvanel_Adobe");
  LogLine(LogLevel::err) << "first\nsecond";

  const auto before = read_lines(file("Orvanel"));
  // Of the five lines sent before the rename, info and critical remain.
  ASSERT_EQ(before.size(), 2u);
  EXPECT_TRUE(std::regex_match(before[0], kLinePattern)) << before[0];
  EXPECT_NE(before[0].find("] [info] [thread "), std::string::npos);
  EXPECT_TRUE(before[0].ends_with("] Welcome!"));
  EXPECT_TRUE(
      std::regex_match(before[1], std::regex(R"(.*\] \[critical\] \[thread \d+\] number 42 1\.5)")))
      << before[1];

  const auto after = read_lines(file("Orvanel_Adobe"));
  // One message, two physical lines: the line break is written as it is, and only the first part
  // carries the prefix.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].ends_with("] first"));
  EXPECT_EQ(after[1], "second");
}

TEST_F(LogFile, FolderRules) {
#ifdef _WIN32
  GTEST_SKIP() << "the fallbacks here are the POSIX ones (XDG_STATE_HOME, HOME, TMPDIR); on "
                  "Windows only LOCALAPPDATA and the system's temporary folder apply";
#endif
  TempFolder temp;
  const std::filesystem::path base(temp.path());
  const auto at = [&](const char* sub) { return (base / sub).string(); };
  // nullopt stands for a variable that is not set, which the cases keep apart from one set to an
  // empty string.
  struct Case {
    std::optional<std::string> local_app_data, xdg_state_home, home;
    std::filesystem::path expected;
  };
  // Each step down the table removes the variable that won before: LOCALAPPDATA, then
  // XDG_STATE_HOME, then HOME with .local/state added, and last TMPDIR, where the folder is DRVO
  // without Logs.
  const Case cases[] = {
      {at("la"), at("state"), at("home"), base / "la/DRVO/Logs"},
      // An empty variable names no folder; it must not send the log to the
      // host's current directory.
      {"", at("state"), at("home"), base / "state/DRVO/Logs"},
      {std::nullopt, at("state"), at("home"), base / "state/DRVO/Logs"},
      {std::nullopt, "", at("home"), base / "home/.local/state/DRVO/Logs"},
      {std::nullopt, std::nullopt, at("home"), base / "home/.local/state/DRVO/Logs"},
      {std::nullopt, std::nullopt, std::nullopt, base / "tmp/DRVO"},
  };
  for (const Case& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.local_app_data);
    ScopedEnv state("XDG_STATE_HOME", c.xdg_state_home);
    ScopedEnv home("HOME", c.home);
    // Set in every case, so the earlier rows also prove that TMPDIR does not win over a per-user
    // folder.
    ScopedEnv tmp("TMPDIR", at("tmp"));
    EXPECT_EQ(log_folder(), c.expected);
    // Nothing in the test creates these folders, so log_folder() itself must have made them,
    // parents included.
    EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.expected;
    EXPECT_EQ(log_file_path(), c.expected / "Orvanel.log");
  }
}

TEST_F(LogFile, UnwritableFolderDropsTheLineSilently) {
  // A regular file stands where a parent folder is needed, so DRVO/Logs cannot be created beneath
  // it.
  const auto blocker = std::filesystem::path(root_.path()) / "blocker";
  std::ofstream(blocker) << "a file where the folder should be";
  ScopedEnv env("LOCALAPPDATA", blocker.string());
  EXPECT_NO_THROW(LogLine(LogLevel::err) << "lost");
}

#ifndef _WIN32
// With no per-user folder named, the log goes to the shared temporary
// folder (POSIX: on Windows LOCALAPPDATA always names the user's own). What another user planted
// there under our names drops the line; it never makes the log write into their file.
TEST_F(LogFile, APlantedFolderOrLinkInTheTemporaryFolderDropsTheLine) {
  namespace fs = std::filesystem;
  TempFolder temp;
  // All three per-user variables must be gone, or the log would never reach TMPDIR.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv tmp("TMPDIR", temp.path());
  const fs::path drvo = fs::path(temp.path()) / "DRVO";

  // First the undisturbed case: it shows that the log does write to this path, so a line missing
  // later is due to what was planted.
  LogLine(LogLevel::info) << "ours";
  ASSERT_EQ(read_lines(drvo / "Orvanel.log").size(), 1u);
  EXPECT_EQ(fs::status(drvo).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(drvo / "Orvanel.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Each plant creates drvo itself and needs the name to be free.
  fs::remove_all(drvo);

  const fs::path victim = fs::path(temp.path()) / "victim";
  fs::create_directories(victim);
  // Named like the log file, so that following the folder link would append to this very file.
  std::ofstream(victim / "Orvanel.log") << "someone else's\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the folder is a link", [&] { fs::create_directory_symlink(victim, drvo); }},
      {"the file is a link",
       [&] {
         // The folder gets the owner and mode the log itself would give it, leaving the link as
         // the one thing wrong.
         fs::create_directories(drvo);
         fs::permissions(drvo, fs::perms::owner_all);
         fs::create_symlink(victim / "Orvanel.log", drvo / "Orvanel.log");
       }},
      {"the folder belongs to another user",
       [&] {
         fs::create_directories(drvo);
         ASSERT_EQ(::chown(drvo.c_str(), 54321, 54321), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is recognized by the words in its label, so rewording the label would also change
    // when it is skipped.
    if (std::string(c.what).find("another user") != std::string::npos && ::geteuid() != 0) {
      continue;  // only root can plant another user's folder
    }
    c.plant();
    EXPECT_NO_THROW(LogLine(LogLevel::err) << "dropped");
    EXPECT_EQ(read_lines(victim / "Orvanel.log"), std::vector<std::string>{"someone else's"});
    // Through a linked folder this path would lead to the victim's own regular file and fail the
    // check for no reason. symlink_status does not follow the last link, so a planted file link
    // does not count as a regular file.
    if (!fs::is_symlink(drvo)) {
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(drvo / "Orvanel.log")));
    }
    // Removes a link itself and not what it points to, so the victim is still there for the next
    // case.
    fs::remove_all(drvo);
  }
}

#endif

TEST_F(LogFile, ConcurrentWritersKeepEveryLineWhole) {
  constexpr int kThreads = 4;
#ifdef _WIN32
  constexpr int kProcesses = 0;  // no fork: other processes' writers are a POSIX case here
#else
  constexpr int kProcesses = 2;
#endif
  constexpr int kLines = 300;
  const std::string padding(200, 'x');

#ifndef _WIN32
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Fork before any thread starts: a child gets only the forking thread, and a lock held by
    // another thread at that moment would stay locked in it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors, so it neither deletes the shared
    // temporary folder nor carries on with the test.
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i)
        LogLine(LogLevel::info) << "proc" << p << " " << i << " " << padding;
      ::_exit(0);
    }
    children.push_back(pid);
  }
#endif
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i)
        LogLine(LogLevel::info) << "thread" << t << " " << i << " " << padding;
    });
  }
  for (auto& thread : threads) thread.join();
#ifndef _WIN32
  // The children must have finished before the file is read, or their last lines could be missing.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif

  const auto lines = read_lines(file("Orvanel"));
  // With two processes and four threads this is 6 * 300 = 1800 lines. A lost line lowers the
  // count, and a split one raises it.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>((kThreads + kProcesses) * kLines));
  std::set<std::string> seen;
  const std::regex body(R"(.*\] (thread|proc)(\d+) (\d+) x{200})");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, kLinePattern) && std::regex_match(line, m, body)) << line;
    // Keys look like "proc1/299". As many keys as lines means that no line was written twice.
    seen.insert(m[1].str() + m[2].str() + "/" + m[3].str());
  }
  EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace orvanel::diagnostics
