/*
 * Runs launch_server against a temporary installation whose interpreter is a Python script that
 * reports its arguments, folder, environment and open descriptors. The Launcher fixture points the
 * configuration and temporary folders into its own tree and rebuilds the texts a launch should
 * print. Tests compare those with the captured console, then wait for the server's report, since
 * the server runs on after launch_server returns. The report normally comes through launcher.log;
 * where the log cannot be used, it comes through the file named by ORVANEL_TEST_REPORT. Several
 * tests also check that the launch leaves no child process, open descriptor or environment change
 * behind.
 */
#include "orvanel/engine_server/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvanel/engine_server/server_command.h"
#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/stdout_capture.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::engine_server {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::StdoutCapture;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the engine's interpreter: reports how it was started on its
// standard output (and into $ORVANEL_TEST_REPORT when set), then runs the
// statement it was given, as the real interpreter would.
constexpr const char* fake_interpreter = R"(#!/usr/bin/python3
import os, sys
fds = []
for name in sorted(os.listdir('/proc/self/fd'), key=int):
    try:
        target = os.readlink('/proc/self/fd/' + name)
    except OSError:
        continue
    if not target.startswith('/proc/'):
        fds.append('%s:%s' % (name, target))
report = ['pid=%d' % os.getpid()]
report += ['arg=' + a for a in sys.argv[1:]]
report += ['cwd=' + os.getcwd(),
           'PYTHONUNBUFFERED=' + os.environ.get('PYTHONUNBUFFERED', '<unset>'),
           'VANTIR_PORT=' + os.environ.get('VANTIR_PORT', '<unset>'),
           'fds=' + ','.join(fds)]
print('\n'.join(report))
print('stderr=reached the log', file=sys.stderr)
if os.environ.get('ORVANEL_TEST_REPORT'):
    with open(os.environ['ORVANEL_TEST_REPORT'] + '.tmp', 'w') as f:
        f.write('\n'.join(report) + '\n')
    os.rename(os.environ['ORVANEL_TEST_REPORT'] + '.tmp', os.environ['ORVANEL_TEST_REPORT'])
if sys.argv[1:4] == ['-I', '-u', '-c'] and len(sys.argv) == 5:
    exec(sys.argv[4], {'__name__': '__main__'})
print('interpreter done')
)";

// The engine's server module; with $ORVANEL_TEST_RELEASE set it waits for
// that file before it ends.
constexpr const char* fake_server_module = R"(import os, sys, time
def launcher():
    print('launcher module=' + os.path.realpath(__file__))
    release = os.environ.get('ORVANEL_TEST_RELEASE')
    if release:
        deadline = time.monotonic() + 30
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.01)
        print('launcher finished ppid=%d' % os.getppid())
)";

using Report = std::vector<std::pair<std::string, std::string>>;

// Splits at the first '=' only, so values may contain more of them. Lines without one, such as
// "interpreter done", are dropped; order and repeated keys are kept, which lets a test read the
// "arg" lines as an argument list.
Report parse_report(const std::string& text) {
  Report report;
  for (const std::string& line : lines_of(text)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) report.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return report;
}

std::vector<std::string> values_of(const Report& report, const std::string& key) {
  std::vector<std::string> values;
  for (const auto& [k, v] : report) {
    if (k == key) values.push_back(v);
  }
  return values;
}

// Takes the first value of a repeated key. The "<missing>" marker makes an absent line show up as
// such in a failed comparison.
std::string value_of(const Report& report, const std::string& key) {
  const auto values = values_of(report, key);
  return values.empty() ? std::string("<missing>") : values.front();
}

// The condition is tested at least once and again after each sleep. A false result means it still
// did not hold after about 30 seconds.
bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Returns an empty string when the descriptor is not open, so callers can leave it out of the
// expected list.
std::string descriptor_target(int fd) {
  std::error_code error;
  const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

// With WNOHANG, waitpid returns 0 while a child still runs and a pid when it reaps a finished one.
// ECHILD therefore means there was neither a running child nor a zombie. A failed check may itself
// have reaped the zombie.
bool has_no_children() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Members are initialised in order of declaration, so tmp must stay first: the environment values
// after it are built from its path.
class Launcher : public ::testing::Test {
 public:  // the case tables spoil the installation through it
  TempFolder tmp;
  ScopedEnv config{"XDG_CONFIG_HOME", tmp / "config"};
  ScopedEnv temp{"TMPDIR", tmp / "tmp"};
  ScopedEnv unbuffered{"PYTHONUNBUFFERED", std::nullopt};
  // The server listens where its client talks, whatever this process has.
  ScopedEnv own_port{"VANTIR_PORT", "7007"};
  // Differs from the 7007 in this process's environment, so a report of 7123 shows that the port
  // came from the launch argument.
  static constexpr std::int32_t kClientPort = 7123;
  std::string root;

  // May be called again to undo what a case has spoiled. The root must be set first, because
  // interpreter() derives its path from it.
  void install(const std::string& root_name) {
    root = tmp / root_name;
    write_file(tmp / "config/DRVO/InstallPath", root + "\n");
    write_file(interpreter(), fake_interpreter);
    fs::permissions(interpreter(), fs::perms::owner_all | fs::perms::group_read);
    write_file(root + "/VANTIR/Server/launcher.py", fake_server_module);
  }
  void SetUp() override { install("engine"); }

  // The double slash is part of the expected text: console lines are compared character by
  // character, so the path must be spelled as the launcher joins it.
  std::string interpreter() const { return root + "//RenderEngine/VANTIR Server.exe"; }
  std::string server_folder() const { return root + "//VANTIR/Server"; }
  std::string log_folder() const { return tmp / "tmp/DRVO/Logs"; }
  std::string log_path() const { return log_folder() + "/launcher.log"; }
  // Escapes with the launcher's own helper, so it cannot by itself show that the escaping is
  // right. LauncherRoots compares it with strings written by hand.
  std::string statement() const {
    return "import sys;sys.path.append('" + python_single_quoted_body(server_folder()) +
           "');from launcher import launcher;launcher()";
  }
  std::string command_line() const {
    return "\"" + interpreter() + "\" -I -u -c \"" + statement() + "\"";
  }
  std::vector<std::string> launch_lines() const {
    return {"[VTR] Launching Server to Logs: " + log_folder(),
            "[VTR] Launching Server: " + command_line()};
  }

  // Launches for the client's port and returns the console lines.
  std::vector<std::string> launch() {
    // Capturing has to begin before the launch, as the expected lines are printed during it. The
    // server's own output goes to the log or to /dev/null and does not appear here.
    StdoutCapture capture;
    launch_server(kClientPort);
    return lines_of(capture.finish());
  }

  std::string wait_for_log(const std::string& needle) {
    // A timeout records a failure but does not end the test; the caller then gets whatever the log
    // holds.
    EXPECT_TRUE(wait_until([&] { return read_file(log_path()).find(needle) != std::string::npos; }))
        << "launcher.log never got " << needle << ":\n"
        << read_file(log_path());
    return read_file(log_path());
  }
};

struct RootName {
  const char* name;
  // For the root "it's mine" this is "it\'s mine", with the backslash Python needs inside a
  // single-quoted string.
  const char* in_statement;  // as it must appear inside the statement's quotes
};

// Found by GoogleTest through the argument's namespace; without it a failure would show the struct
// as raw bytes.
void PrintTo(const RootName& root, std::ostream* out) {
  *out << root.name;
}

class LauncherRoots : public Launcher, public ::testing::WithParamInterface<RootName> {};

TEST_P(LauncherRoots, StartsTheEngineInterpreterOnItsServerModule) {
  install(GetParam().name);
  // Built from the hand-escaped name, independently of python_single_quoted_body, and then used to
  // check the fixture's statement before anything is launched.
  const std::string statement = "import sys;sys.path.append('" + tmp.path() + "/" +
                                GetParam().in_statement +
                                "//VANTIR/Server');from launcher import launcher;launcher()";
  ASSERT_EQ(this->statement(), statement);
  EXPECT_EQ(launch(), launch_lines());
  // Checked before waiting for the log, so it holds even if the server is still running: the
  // server must not be a child of this process.
  EXPECT_TRUE(has_no_children());
  // Only the server's environment has the variable; the host's is its own.
  EXPECT_EQ(::getenv("PYTHONUNBUFFERED"), nullptr);

  const Report report = parse_report(wait_for_log("interpreter done"));
  EXPECT_EQ(values_of(report, "arg"), (std::vector<std::string>{"-I", "-u", "-c", statement}));
  // The working folder is reported without the double slash, so the expected path has to be
  // resolved before comparing.
  const std::string real_server_folder = fs::canonical(server_folder());
  EXPECT_EQ(value_of(report, "cwd"), real_server_folder);
  EXPECT_EQ(value_of(report, "launcher module"), real_server_folder + "/launcher.py");
  EXPECT_EQ(value_of(report, "PYTHONUNBUFFERED"), "1");
  EXPECT_EQ(value_of(report, "VANTIR_PORT"), std::to_string(kClientPort));
  EXPECT_EQ(value_of(report, "stderr"), "reached the log");
  // The server shares this process's standard input. If descriptor 0 is closed here, the expected
  // list starts at 1 instead.
  const std::string stdin_target = descriptor_target(0);
  EXPECT_EQ(value_of(report, "fds"), (stdin_target.empty() ? "" : "0:" + stdin_target + ",") +
                                         "1:" + log_path() + ",2:" + log_path());
}

// The last name would close the Python string and end the interpreter with status 3 if its quotes
// were not escaped, and "interpreter done" would never be logged. Tests are named by index, giving
// root0 to root3, because GoogleTest does not accept spaces or quotes in names.
INSTANTIATE_TEST_SUITE_P(
    Names, LauncherRoots,
    ::testing::Values(RootName{"engine", "engine"}, RootName{"it's mine", "it\\'s mine"},
                      RootName{"two  spaces", "two  spaces"},
                      RootName{"x');import os;os._exit(3);('", "x\\');import os;os._exit(3);(\\'"}),
    [](const auto& param_info) { return "root" + std::to_string(param_info.index); });

TEST_F(Launcher, EmptiesTheLogAtEachLaunch) {
  std::string stale;
  // Makes 5800 bytes, far longer than one report, so writing over the old log without truncating
  // it would leave stale lines at the end.
  for (int i = 0; i < 200; ++i) stale += "stale line of an earlier run\n";
  write_file(log_path(), stale);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(launch(), launch_lines());
    const std::string log = wait_for_log("interpreter done");
    EXPECT_EQ(log.find("stale"), std::string::npos);
    // In the second round a single pid line shows that the first round's report was emptied too,
    // not appended to.
    EXPECT_EQ(values_of(parse_report(log), "pid").size(), 1u) << log;
  }
}

TEST_F(Launcher, AFailedStartWritesBothFailureLinesWithTheErrorNumber) {
  // The missing interpreter is announced by an extra line before the launch lines; the other two
  // cases show up only when the start fails. EACCES holds for root as well, since executing a file
  // needs at least one execute bit.
  const struct {
    const char* what;
    void (*spoil)(Launcher&);
    bool interpreter_missing;
    int error;
  } cases[] = {
      {"interpreter missing", [](Launcher& l) { fs::remove(l.interpreter()); }, true, ENOENT},
      {"interpreter not executable",
       [](Launcher& l) { fs::permissions(l.interpreter(), fs::perms::owner_read); }, false, EACCES},
      {"server folder missing", [](Launcher& l) { fs::remove_all(l.server_folder()); }, false,
       ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores what the previous case removed or locked, so that each case fails for its own
    // reason.
    install("engine");
    ::unsetenv("PYTHONUNBUFFERED");
    c.spoil(*this);
    std::vector<std::string> expected;
    if (c.interpreter_missing) expected.push_back("[VTR] path not found: " + interpreter());
    for (const auto& line : launch_lines()) expected.push_back(line);
    expected.push_back("[VTR] Could not start the server launcher: " + command_line() + " from " +
                       server_folder());
    expected.push_back("[VTR] DWORD error " + std::to_string(c.error));
    EXPECT_EQ(launch(), expected);
    EXPECT_EQ(::getenv("PYTHONUNBUFFERED"), nullptr);
    EXPECT_TRUE(has_no_children());
    // Nothing the interpreter prints may be here, as it never ran.
    EXPECT_EQ(read_file(log_path()), "");
  }
}

TEST_F(Launcher, ALogFileThatCannotBeMadeStillLetsTheServerStart) {
  // Opening a folder for writing fails with EISDIR, the number expected in the console line below.
  fs::create_directories(log_path());  // a folder where the file should go
  const std::string report_path = tmp / "report";
  ScopedEnv report_env("ORVANEL_TEST_REPORT", report_path);
  std::vector<std::string> expected = launch_lines();
  expected.push_back("[VTR] Could not create log file: " + std::to_string(EISDIR));
  EXPECT_EQ(launch(), expected);
  // The log is unavailable, so the report comes through its own file. The interpreter writes it
  // under a temporary name and renames it, so once it exists it is complete.
  ASSERT_TRUE(wait_until([&] { return fs::exists(report_path); }));
  const std::string fds = value_of(parse_report(read_file(report_path)), "fds");
  EXPECT_NE(fds.find("1:/dev/null,2:/dev/null"), std::string::npos) << fds;
}

// A launch on a render thread neither moves, grows nor changes the host's
// environment, which other threads may be reading; the server still gets
// unbuffered output.
TEST_F(Launcher, TheLaunchLeavesTheHostEnvironmentAsItWas) {
  // The host's value differs from the one the server needs, so both an override made in the host
  // and one not made for the server would be noticed.
  ScopedEnv host_value{"PYTHONUNBUFFERED", "0"};
  // Adding a variable can move the table or lengthen it, and replacing one can swap its string or
  // rewrite it in place. The table address, entry count, string address and text are compared to
  // cover these.
  char** const table = environ;
  const auto entries = [] {
    std::size_t n = 0;
    while (environ[n] != nullptr) ++n;
    return n;
  };
  const std::size_t before = entries();
  const char* const entry = ::getenv("PYTHONUNBUFFERED");
  EXPECT_EQ(launch(), launch_lines());
  EXPECT_EQ(environ, table);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(::getenv("PYTHONUNBUFFERED"), entry);
  EXPECT_EQ(std::string(entry), "0");
  EXPECT_EQ(value_of(parse_report(wait_for_log("interpreter done")), "PYTHONUNBUFFERED"), "1");
}

// The log folder lies in the shared temporary folder. A folder or link that
// another user planted there under our names ends in the log-file line; the
// server still starts, and nothing is written into the planted target.
TEST_F(Launcher, APlantedLogFolderOrLinkEndsInTheLogFileLine) {
  const std::string victim = tmp / "victim";
  // The planted links are expected to give ELOOP and the folder with a foreign owner EPERM. The
  // cases differ in which level of DRVO/Logs/launcher.log is planted.
  const struct {
    const char* what;
    std::function<void(Launcher&)> plant;
    int error;
    bool needs_root;
  } cases[] = {
      {"DRVO is a link to another folder",
       [&](Launcher& l) { fs::create_directory_symlink(victim, l.tmp / "tmp/DRVO"); }, ELOOP,
       false},
      {"Logs is a link to another folder",
       [&](Launcher& l) {
         fs::create_directories(l.tmp / "tmp/DRVO");
         fs::create_directory_symlink(victim, l.tmp / "tmp/DRVO/Logs");
       },
       ELOOP, false},
      {"launcher.log is a link to another file",
       [&](Launcher& l) {
         fs::create_directories(l.log_folder());
         fs::create_symlink(victim + "/launcher.log", l.log_path());
       },
       ELOOP, false},
      {"Logs belongs to another user",
       [&](Launcher& l) {
         fs::create_directories(l.log_folder());
         // A failed ASSERT returns from this lambda only; the loop body still carries on with the
         // case.
         ASSERT_EQ(::chown(l.log_folder().c_str(), 54321, 54321), 0);
       },
       EPERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is passed over without being reported as skipped, so a run without root rights does
    // not cover it.
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can plant another user's folder
    // Starts each case from an empty temporary folder. Removing the tree deletes planted links
    // themselves and not what they point to, so the victim folder is rebuilt separately.
    fs::remove_all(tmp / "tmp");
    fs::create_directories(tmp / "tmp");
    fs::remove_all(victim);
    write_file(victim + "/launcher.log", "someone else's");
    c.plant(*this);
    const std::string report_path = tmp / "report";
    // A report left by the previous case would satisfy the wait below at once.
    fs::remove(report_path);
    ScopedEnv report_env("ORVANEL_TEST_REPORT", report_path);

    std::vector<std::string> expected = launch_lines();
    expected.push_back("[VTR] Could not create log file: " + std::to_string(c.error));
    EXPECT_EQ(launch(), expected);
    ASSERT_TRUE(wait_until([&] { return fs::exists(report_path); }));
    const std::string fds = value_of(parse_report(read_file(report_path)), "fds");
    EXPECT_NE(fds.find("1:/dev/null,2:/dev/null"), std::string::npos) << fds;
    // Following the Logs or launcher.log link would have emptied or overwritten this file;
    // following the DRVO link would have created a Logs folder inside victim, which the next check
    // looks for.
    EXPECT_EQ(read_file(victim + "/launcher.log"), "someone else's");
    EXPECT_FALSE(fs::exists(victim + "/Logs"));
    EXPECT_TRUE(has_no_children());
  }
}

TEST_F(Launcher, TheLogFolderAndFileAreTheUsersAlone) {
  EXPECT_EQ(launch(), launch_lines());
  wait_for_log("interpreter done");
  // The fixture does not create these folders, so their modes come from the launch. Comparing for
  // equality rules out any group or other access: 0700 for both folders and 0600 for the file.
  EXPECT_EQ(fs::status(tmp / "tmp/DRVO").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log_folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Set while a test wants a process forked behind the launch's back: the fork
// handler below then forks a process that, like one another thread of a host
// forks and that has not executed anything yet, holds copies of every
// descriptor the launch has open at that moment.
std::atomic<bool> fork_a_sibling{false};
// Pid of the forked process: 0 until the handler has run, negative if its fork failed.
std::atomic<pid_t> sibling{0};

// Runs in the parent after each fork once registered, since fork handlers cannot be removed. The
// exchange lets it act once per request, at the first fork of the launch, which makes the sibling
// a child of the test process.
void fork_sibling_after_fork() {
  if (!fork_a_sibling.exchange(false)) return;
  // _Fork runs no fork handlers, so this handler is not entered again from here.
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    // The launch forks with every signal blocked; the alarm must get through.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::alarm(30);  // ends it even if the test cannot
    for (;;) ::pause();
  }
  sibling = pid;
}

TEST_F(Launcher, AProcessForkedElsewhereDuringTheLaunchDoesNotHoldItUp) {
  // Static, so repeating the test within one process does not register the handler twice. The
  // second argument is the handler that runs in the parent.
  static const int registered = ::pthread_atfork(nullptr, fork_sibling_after_fork, nullptr);
  ASSERT_EQ(registered, 0);
  fork_a_sibling = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(launch(), launch_lines());
  const auto took = std::chrono::steady_clock::now() - started;
  // Without a sibling the time limit below would prove nothing, so both "handler never ran" and
  // "fork failed" stop the test here.
  ASSERT_GT(sibling.load(), 0) << "no process was forked during the launch";
  // Waiting for the sibling to let go of the launch's pipe would take its 30 s.
  EXPECT_LT(took, 15s);
  wait_for_log("interpreter done");
  ::kill(sibling, SIGKILL);
  // The sibling is a child of this process and has to be reaped before the check for children can
  // succeed.
  EXPECT_EQ(::waitpid(sibling, nullptr, 0), sibling.load());
  EXPECT_TRUE(has_no_children());
}

// The count includes the descriptor the iterator itself opens. That adds the same amount to each
// call, so two counts can still be compared.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The host may hold descriptors that are not close-on-exec; none of them, and
// none of the launch's own, may reach the server, and none may stay open here.
TEST_F(Launcher, FiftyLaunchesLeaveNoZombieAndHandTheServerNothingOfOurs) {
  const int host_descriptor = ::open("/dev/zero", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(host_descriptor, 0);
  // Taken after opening the host descriptor, which stays open until after the final count.
  const std::size_t descriptors_before = open_descriptor_count();
  const std::string stdin_target = descriptor_target(0);
  const std::string expected_fds = (stdin_target.empty() ? "" : "0:" + stdin_target + ",") +
                                   "1:" + log_path() + ",2:" + log_path();
  std::set<std::string> pids;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(launch(), launch_lines());
    const Report report = parse_report(wait_for_log("interpreter done"));
    // The exact list has no entry for /dev/zero, so an inherited host descriptor fails the
    // comparison, as would a leftover pipe end or a second log descriptor.
    ASSERT_EQ(value_of(report, "fds"), expected_fds);
    pids.insert(value_of(report, "pid"));
    ASSERT_TRUE(has_no_children());
  }
  // A repeated pid would suggest that a round had read the report of an earlier one.
  EXPECT_EQ(pids.size(), 50u);
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
  ::close(host_descriptor);
}

TEST_F(Launcher, ErrorsBeforeTheStartEndTheLaunchQuietly) {
  // In the first case TMPDIR names a plain file, so no folder can be made below it. In the second
  // the install root is a link to itself, so looking it up fails with an error instead of a plain
  // "not there".
  const struct {
    const char* what;
    void (*spoil)(Launcher&);
  } cases[] = {
      {"log folder cannot be made", [](Launcher& l) { write_file(l.tmp / "tmp", "a file"); }},
      {"install root cannot be tested",
       [](Launcher& l) {
         fs::create_directory_symlink(l.tmp / "loop", l.tmp / "loop");
         write_file(l.tmp / "config/DRVO/InstallPath", l.tmp / "loop");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil(*this);
    // Not even the two launch lines may appear, unlike a failed start, which prints them before
    // its error.
    EXPECT_EQ(launch(), std::vector<std::string>{});
    EXPECT_TRUE(has_no_children());
    // The plain file must go before the next case, and install() points InstallPath back to a
    // usable root.
    fs::remove_all(tmp / "tmp");
    install("engine");
  }
}

TEST_F(Launcher, TheServerOutlivesTheLaunchingProcess) {
  const std::string release = tmp / "release";
  // Keeps the server waiting, for up to 30 seconds, until the test creates this file, so it can be
  // observed after its launcher has ended.
  ScopedEnv release_env("ORVANEL_TEST_RELEASE", release);
  // The launch happens in a process of its own, because the test must survive to watch the server
  // after the launching process is gone.
  const pid_t launching = ::fork();
  ASSERT_GE(launching, 0);
  // The child leaves through _exit so that it does not run the destructors and exit handlers it
  // copied from the test, which still uses the same folder.
  if (launching == 0) {
    launch_server(kClientPort);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(launching, &status, 0), launching);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The launching process is gone and reaped; the server still runs.
  const std::string log = wait_for_log("launcher module=");
  // The interpreter prints its pid before it runs the statement, so that line is already in the
  // log when "launcher module=" appears.
  const pid_t server = std::stoi(value_of(parse_report(log), "pid"));
  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(::kill(server, 0), 0);
  write_file(release, "");
  const std::string finished = wait_for_log("launcher finished");
  // The server reads its parent's pid after the release, when the launching process has already
  // been reaped, so it must have another parent by then.
  EXPECT_NE(value_of(parse_report(finished), "launcher finished ppid"), std::to_string(launching));
}

}  // namespace
}  // namespace orvanel::engine_server
