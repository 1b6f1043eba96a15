/*
 * Checks the descriptor or the error number that create_or_truncate hands back. Success must give
 * an empty, writable file that is closed on exec; failure must give no descriptor, the errno value
 * of the cause, and leave a file behind a link untouched.
 */
#include "orvanel/platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "orvanel/testing/temp_folder.h"

namespace orvanel::platform {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(OutputFile, CreatesOrEmptiesAFileThatChildrenDoNotInherit) {
  TempFolder tmp;
  // Both rounds use the same path, so the second one meets a file with content and shows the
  // truncation.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing file" : "new file");
    const std::string path = tmp / "launcher.log";
    if (existed) write_file(path, "earlier content that must go");
    CreatedFile created = create_or_truncate(path);
    ASSERT_TRUE(created.file);
    EXPECT_EQ(created.error, 0);
    EXPECT_EQ(read_file(path), "");
    EXPECT_NE(::fcntl(created.file.get(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(::write(created.file.get(), "new", 3), 3);
    created.file.reset();
    EXPECT_EQ(read_file(path), "new");
  }
}

TEST(OutputFile, ReportsTheErrorNumberWhenItCannotBeMade) {
  TempFolder tmp;
  std::filesystem::create_directories(tmp / "a-folder");
  write_file(tmp / "victim", "keep me");
  std::filesystem::create_symlink(tmp / "victim", tmp / "link.log");
  // The last case is a link to an existing file: ELOOP, although the links form no loop, means
  // that the link itself was refused.
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {tmp / "a-folder", EISDIR},
      {tmp / "missing/launcher.log", ENOENT},
      {tmp / "victim/launcher.log", ENOTDIR},
      {tmp / "link.log", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CreatedFile created = create_or_truncate(c.path);
    EXPECT_FALSE(created.file);
    EXPECT_EQ(created.error, c.error);
  }
  // Following the link would have emptied this file.
  EXPECT_EQ(read_file(tmp / "victim"), "keep me");
}

}  // namespace
}  // namespace orvanel::platform
