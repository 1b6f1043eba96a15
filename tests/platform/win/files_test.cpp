/*
 * Runs the Windows side of the platform layer against the real system and compares its answers
 * with direct Win32 calls or with files read back. Paths and variables go in as UTF-8, often with
 * letters outside ASCII, to show that they reach the wide-character calls intact. Folders and
 * variables are changed through scoped objects, which put things back when a test ends, even after
 * a failed assertion.
 */
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "orvanel/platform/environment.h"
#include "orvanel/platform/executable.h"
#include "orvanel/platform/file.h"
#include "orvanel/platform/open_url.h"
#include "orvanel/platform/output_file.h"
#include "orvanel/platform/sleep.h"
#include "orvanel/platform/thread.h"
#include "win_test_support.h"

namespace orvanel::platform {
namespace {

using testing::narrow;
using testing::read_file;
using testing::ScopedWinEnv;
using testing::wide;
using testing::WinTempFolder;
using testing::write_file;

// Both rounds use the same path: the first creates the file, the second finds it and has to empty
// it.
TEST(WinOutputFile, CreatesOrEmptiesAFileThatChildrenDoNotInherit) {
  WinTempFolder tmp;
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing file" : "new file");
    const std::string path = tmp / "launcher \xc3\xa9.log";
    if (existed) write_file(path, "earlier content that must go");
    CreatedFile created = create_or_truncate(path);
    ASSERT_TRUE(created.file) << created.error;
    EXPECT_EQ(created.error, 0);
    EXPECT_EQ(read_file(path), "");
    // The C descriptor wraps a Windows handle, and inheritance is a flag of that handle. Were it
    // set, any child started with handle inheritance would keep the log open.
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(
        reinterpret_cast<HANDLE>(::_get_osfhandle(created.file.get())), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    ASSERT_EQ(::_write(created.file.get(), "new\n", 4), 4);
    created.file.reset();
    EXPECT_EQ(read_file(path), "new\n");  // bytes unchanged, no "\r" added
  }
}

TEST(WinOutputFile, ReportsTheSystemErrorWhenItCannotBeMade) {
  WinTempFolder tmp;
  testing::create_folders(tmp / "a-folder");
  write_file(tmp / "victim", "keep me");
  // The byte 0xff cannot occur in UTF-8, so that path has no UTF-16 form and is expected to fail
  // like the empty one. A missing parent folder is reported, not created.
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {tmp / "a-folder", ERROR_ACCESS_DENIED},
      {tmp / "missing\\launcher.log", ERROR_PATH_NOT_FOUND},
      {"", ERROR_INVALID_NAME},
      {std::string("bad\xff name.log"), ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CreatedFile created = create_or_truncate(c.path);
    EXPECT_FALSE(created.file);
    EXPECT_EQ(created.error, static_cast<int>(c.error));
  }
  EXPECT_EQ(read_file(tmp / "victim"), "keep me");
}

TEST(WinOutputFile, ALinkInPlaceOfTheFileIsRefusedAndItsTargetKept) {
  WinTempFolder tmp;
  write_file(tmp / "victim", "keep me");
  // Wine answers CreateSymbolicLinkW with success and makes nothing (its
  // Unix links are tried by unix_link_case.sh); only a link that is really
  // there tells anything.
  const BOOL made =
      ::CreateSymbolicLinkW(wide(tmp / "link.log").c_str(), wide(tmp / "victim").c_str(), 0);
  // GetFileAttributesW describes the link itself and not its target, so the reparse point bit
  // tells a real link from a plain file.
  const DWORD attributes = ::GetFileAttributesW(wide(tmp / "link.log").c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system made no symbolic link for the test";
  }
  const CreatedFile created = create_or_truncate(tmp / "link.log");
  EXPECT_FALSE(created.file);
  EXPECT_EQ(created.error, static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(read_file(tmp / "victim"), "keep me");
}

// The second call must add to what the first one wrote. A missing parent folder and a path that is
// itself a folder both give false.
TEST(WinAppend, AppendsWholeWritesToAFileWithAnyName) {
  WinTempFolder tmp;
  const std::string path = tmp / "Orvanel \xe6\x97\xa5\xe6\x9c\xac.log";
  EXPECT_TRUE(append_to_file(path, "one\n"));
  EXPECT_TRUE(append_to_file(path, "two\n"));
  EXPECT_EQ(read_file(path), "one\ntwo\n");
  EXPECT_FALSE(append_to_file(tmp / "missing\\x.log", "lost\n"));
  EXPECT_FALSE(append_to_file(tmp.path(), "a folder\n"));
}

TEST(WinEnvironment, VariablesRoundTripInUtf8) {
  const char* name = "ORVANEL_TEST_\xc3\x84";
  // Unsets the variable for the start of the test. Its destructor also undoes the later set_env
  // calls, since it restores the state it found here.
  ScopedWinEnv scoped(name, nullptr);
  EXPECT_EQ(get_env(name), std::nullopt);
  ASSERT_TRUE(set_env(name, "C:\\D\xc3\xa9j\xc3\xa0 vu\\\xe6\x97\xa5"));
  EXPECT_EQ(get_env(name), "C:\\D\xc3\xa9j\xc3\xa0 vu\\\xe6\x97\xa5");
  // What this process sets, the processes it starts inherit: the block.
  wchar_t buffer[64];
  EXPECT_EQ(narrow(std::wstring(buffer, ::GetEnvironmentVariableW(wide(name).c_str(), buffer, 64))),
            "C:\\D\xc3\xa9j\xc3\xa0 vu\\\xe6\x97\xa5");
  // Set to nothing and not set are different states: get_env tells them apart, get_env_nonempty
  // treats both as absent.
  ASSERT_TRUE(set_env(name, ""));
  EXPECT_EQ(get_env(name), "");
  EXPECT_EQ(get_env_nonempty(name), std::nullopt);
  // Long enough to show that a value is not cut to a small fixed buffer.
  const std::string long_value(5000, 'x');
  ASSERT_TRUE(set_env(name, long_value));
  EXPECT_EQ(get_env(name), long_value);
  EXPECT_FALSE(set_env("", "x"));
  EXPECT_FALSE(set_env(name, "bad\xff"));
}

TEST(WinEnvironment, LocalAppDataUnsetIsReportedAsUnset) {
  // The variable has to exist beforehand, or the checks after its removal would prove nothing.
  ASSERT_TRUE(get_env_nonempty("LOCALAPPDATA").has_value());
  ScopedWinEnv unset("LOCALAPPDATA", nullptr);
  EXPECT_EQ(get_env("LOCALAPPDATA"), std::nullopt);
  EXPECT_EQ(get_env_nonempty("LOCALAPPDATA"), std::nullopt);
}

TEST(WinEnvironment, TheTemporaryFolderIsTheSystemsWithItsBackslash) {
  wchar_t buffer[MAX_PATH + 1];
  const std::string expected = narrow(std::wstring(buffer, ::GetTempPathW(MAX_PATH + 1, buffer)));
  const std::string folder = temp_folder();
  EXPECT_EQ(folder, expected);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_TRUE(testing::file_exists(folder));

  // TMP names the folder; its name reaches this layer as UTF-8.
  WinTempFolder tmp;
  const std::string named = tmp / "T\xc3\xa9mp \xe6\x97\xa5";
  testing::create_folders(named);
  // GetTempPathW looks at TMP before the other variables. The folder is declared before this
  // object, so TMP is restored before the folder is deleted.
  ScopedWinEnv tmp_variable("TMP", named.c_str());
  EXPECT_EQ(temp_folder(), named + "\\");
}

// The expected name is that of the test program itself, so renaming its build target breaks this
// test.
TEST(WinExecutable, PathOfTheRunningProgram) {
  const std::string path = executable_path();
  EXPECT_EQ(path, testing::program_folder() + "\\platform_tests.exe");
  EXPECT_TRUE(testing::file_exists(path));
}

// One entry starts as a valid web address but goes on after a line break, so looking at the prefix
// is not enough. "http:" has the right scheme but no host, and the last one begins with a space.
TEST(WinOpenUrl, OnlyWebAddressesReachTheShell) {
  for (const char* address :
       {"", "file:///C:/Windows/win.ini", "C:\\Windows\\notepad.exe", "notepad.exe",
        "javascript:alert(1)", "mailto:a@b.example", "ftp://example.com/",
        "https://example.com/\r\ncalc.exe", "http:", " https://example.com/"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(open_url(address));
  }
}

TEST(WinThread, IdsAreTheSystemsThreadIds) {
  EXPECT_EQ(current_thread_id(), ::GetCurrentThreadId());
  std::uint64_t other = 0;
  // join() makes the write to other visible here, so no lock is needed.
  std::thread([&] { other = current_thread_id(); }).join();
  EXPECT_NE(other, current_thread_id());
  EXPECT_NE(other, 0u);
}

// Sleeping longer than asked is accepted, because the scheduler decides when the thread runs
// again.
TEST(WinSleep, SleepsAtLeastTheGivenTime) {
  for (const auto duration : {std::chrono::milliseconds(1), std::chrono::milliseconds(35)}) {
    const auto start = std::chrono::steady_clock::now();
    sleep_for(duration);
    EXPECT_GE(std::chrono::steady_clock::now() - start, duration);
  }
}

}  // namespace
}  // namespace orvanel::platform
