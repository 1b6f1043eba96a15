/*
 * Checks that the folders and files made below a base folder are closed to other users, and that a
 * link, a wrong kind of file or another user's property in their place is refused. The base is
 * passed apart from the names below it, because the private modes and the refusals concern those
 * names. The refusal cases run from a table: each plants one obstacle in a fresh folder, then
 * tries both creating and appending, and looks for damage to the file the obstacle leads to.
 */
#include "orvanel/platform/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "orvanel/testing/temp_folder.h"

namespace orvanel::platform {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// A user id that owns nothing here: what another user's planted folder or
// file looks like to us.
constexpr uid_t kOtherUser = 54321;

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, MakesTheChainMode0700AndFilesMode0600) {
  TempFolder tmp;
  const std::string base = tmp / "shared/not/yet";  // the base is made as usual
  EXPECT_EQ(make_private_folders(base, "DRVO/Logs").error, 0);
  EXPECT_EQ(mode_of(base + "/DRVO"), 0700u);
  EXPECT_EQ(mode_of(base + "/DRVO/Logs"), 0700u);

  // Leaves old content in place, so that the empty file below proves a truncation.
  write_file(base + "/DRVO/Logs/launcher.log", "an earlier run");
  CreatedFile created = create_private_file(base, "DRVO/Logs", "launcher.log");
  ASSERT_TRUE(created.file) << created.error;
  EXPECT_NE(::fcntl(created.file.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The caller must get a blocking descriptor, whatever flags the open itself needed; otherwise a
  // write to a slow target could fail with EAGAIN.
  EXPECT_EQ(::fcntl(created.file.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(read_file(base + "/DRVO/Logs/launcher.log"), "");

  // Nothing exists below tmp / "fresh" yet: the first append has to make the base, the folder and
  // the file, and the second has to keep the first line.
  EXPECT_TRUE(append_to_private_file(tmp / "fresh", "DRVO", "a.log", "one\n"));
  EXPECT_TRUE(append_to_private_file(tmp / "fresh", "DRVO", "a.log", "two\n"));
  EXPECT_EQ(read_file(tmp / "fresh/DRVO/a.log"), "one\ntwo\n");
  EXPECT_EQ(mode_of(tmp / "fresh/DRVO/a.log"), 0600u);

  // Folders that are already ours are taken as they are.
  fs::permissions(base + "/DRVO", fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(make_private_folders(base, "DRVO/Logs").error, 0);
  // 0700 for the owner and 0040 for the group's read bit give 0740; a call that reset the mode
  // would show 0700 here.
  EXPECT_EQ(mode_of(base + "/DRVO"), 0740u);
}

// Whatever another user planted under our names, at any level, is refused
// before a byte is written, and the file it points at keeps its content.
TEST(PrivateFolder, RefusesLinksAndWhatIsNotOurs) {
  const bool can_chown = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string& base, const std::string& victim)> plant;
    int error;
    bool needs_chown;
  };
  // Changes the owner of the last folder in the path only; parents made on the way stay ours. A
  // failed ASSERT leaves just this lambda, not the test.
  const auto foreign_folder = [](const std::string& path) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
  };
  const Case cases[] = {
      {"DRVO is a link to another folder",
       [](auto& base, auto& victim) { fs::create_directory_symlink(victim, base + "/DRVO"); },
       ELOOP, false},
      {"DRVO is a dangling link",
       [](auto& base, auto&) { fs::create_directory_symlink(base + "/gone", base + "/DRVO"); },
       ELOOP, false},
      {"Logs is a link to another folder",
       [](auto& base, auto& victim) {
         // The first level is genuine here, so the refusal has to come from a check of the second.
         fs::create_directories(base + "/DRVO");
         fs::create_directory_symlink(victim, base + "/DRVO/Logs");
       },
       ELOOP, false},
      {"DRVO is a file", [](auto& base, auto&) { write_file(base + "/DRVO", ""); }, ENOTDIR, false},
      {"the log is a link to another file",
       [](auto& base, auto& victim) {
         // Both folders are in order and the link leads to a file that exists, so following it
         // would truncate or extend that file.
         fs::create_directories(base + "/DRVO/Logs");
         fs::create_symlink(victim + "/x.log", base + "/DRVO/Logs/x.log");
       },
       ELOOP, false},
      {"the log is a FIFO",
       [](auto& base, auto&) {
         // A blocking open for writing would wait until the FIFO had a reader. A non-blocking one
         // fails at once with ENXIO.
         fs::create_directories(base + "/DRVO/Logs");
         ASSERT_EQ(::mkfifo((base + "/DRVO/Logs/x.log").c_str(), 0666), 0);
       },
       ENXIO, false},
      {"DRVO belongs to another user",
       [&](auto& base, auto&) {
         // Both levels change owner, the inner one first; the next case changes the inner one
         // alone.
         foreign_folder(base + "/DRVO/Logs"), foreign_folder(base + "/DRVO");
       },
       EPERM, true},
      {"Logs belongs to another user",
       [&](auto& base, auto&) { foreign_folder(base + "/DRVO/Logs"); }, EPERM, true},
      {"the log belongs to another user",
       [&](auto& base, auto&) {
         write_file(base + "/DRVO/Logs/x.log", "theirs");
         ASSERT_EQ(::chown((base + "/DRVO/Logs/x.log").c_str(), kOtherUser, kOtherUser), 0);
       },
       EPERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_chown && !can_chown) continue;  // only root can plant another user's files
    TempFolder tmp;
    const std::string base = tmp / "shared";
    const std::string victim = tmp / "victim";
    fs::create_directories(base);
    write_file(victim + "/x.log", "someone else's");
    c.plant(base, victim);

    const CreatedFile created = create_private_file(base, "DRVO/Logs", "x.log");
    EXPECT_FALSE(created.file);
    EXPECT_EQ(created.error, c.error);
    EXPECT_FALSE(append_to_private_file(base, "DRVO/Logs", "x.log", "written\n"));
    EXPECT_EQ(read_file(victim + "/x.log"), "someone else's");
    // With DRVO linked to the victim folder, a call that followed the link would have made Logs in
    // there.
    EXPECT_FALSE(fs::exists(victim + "/Logs"));
    // The two cases of foreign folders plant no log, so a regular file found there would be one
    // that the calls had made, and its content would not be "theirs".
    if (c.needs_chown && fs::is_regular_file(fs::symlink_status(base + "/DRVO/Logs/x.log"))) {
      EXPECT_EQ(read_file(base + "/DRVO/Logs/x.log"), "theirs");
    }
  }
  // Comes after the loop, so the cases that work without root have already run and their failures
  // still count.
  if (!can_chown) GTEST_SKIP() << "the cases of another user's files need root";
}

TEST(PrivateFolder, ABaseThatCannotBeMadeIsAnErrorNotARefusal) {
  TempFolder tmp;
  write_file(tmp / "a-file", "");
  // The base itself is a plain file. That is an ordinary failure, so the error is set while
  // refused stays false.
  const PrivateFolderStatus status = make_private_folders(tmp / "a-file", "DRVO");
  EXPECT_EQ(status.error, ENOTDIR);
  EXPECT_FALSE(status.refused);
  // DRVO leads through a second link to a real folder, without any cycle. ELOOP therefore stands
  // for the refusal of the link, and refused tells it apart from the failure above.
  const PrivateFolderStatus refused = [&] {
    fs::create_directory_symlink(tmp.path(), tmp / "link");
    fs::create_directories(tmp / "base");
    fs::create_directory_symlink(tmp / "link", tmp / "base/DRVO");
    return make_private_folders(tmp / "base", "DRVO");
  }();
  EXPECT_EQ(refused.error, ELOOP);
  EXPECT_TRUE(refused.refused);
}

}  // namespace
}  // namespace orvanel::platform
