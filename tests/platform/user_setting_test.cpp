/*
 * Checks read_user_setting and setting_folder against real files in a temporary folder.
 * XDG_CONFIG_HOME or HOME chooses the configuration home, the key becomes folders below it, and
 * the value name becomes a file in the last one. "Software\DRVO" with "InstallPath" is thus read
 * from DRVO/InstallPath, without the leading "Software". The tests change variables of the whole
 * process, so they cannot run side by side in threads.
 */
#include "orvanel/platform/user_setting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::platform {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// prepare gets the path of a configuration folder that it has to create itself. The expected text
// is empty in each case whose status is not found, so a failed read must not hand out part of a
// value.
struct SettingCase {
  const char* what;
  std::function<void(const std::string& config)> prepare;
  SettingStatus status;
  std::string text;
};

TEST(UserSetting, ReadsTheFirstLineOfTheValueFileOrSaysWhatIsMissing) {
  const std::string value_path = "/DRVO/InstallPath";
  // The last three cases fix the size limit: 2047 bytes are read and 2048 are refused. The limit
  // counts the whole file, not its first line: "/srv\n" plus 4000 bytes is refused although the
  // line has four characters.
  const SettingCase cases[] = {
      {"no key folder", [](const std::string&) {}, SettingStatus::key_unavailable, ""},
      {"key is a file", [](const std::string& c) { write_file(c + "/DRVO", "x"); },
       SettingStatus::key_unavailable, ""},
      {"no value file",
       [](const std::string& c) { std::filesystem::create_directories(c + "/DRVO"); },
       SettingStatus::value_unavailable, ""},
      {"value is a folder",
       [&](const std::string& c) { std::filesystem::create_directories(c + value_path); },
       SettingStatus::value_unavailable, ""},
      {"value is a FIFO",
       [&](const std::string& c) {
         // Opening a FIFO for reading normally waits for a writer, and there is none here. A
         // reader that did not rule this out would hang the test instead of failing it.
         std::filesystem::create_directories(c + "/DRVO");
         ASSERT_EQ(::mkfifo((c + value_path).c_str(), 0600), 0);
       },
       SettingStatus::value_unavailable, ""},
      {"one line", [&](const std::string& c) { write_file(c + value_path, "/srv/engine"); },
       SettingStatus::found, "/srv/engine"},
      {"first line only",
       [&](const std::string& c) { write_file(c + value_path, "/srv/engine\n/other\n"); },
       SettingStatus::found, "/srv/engine"},
      {"CRLF ending", [&](const std::string& c) { write_file(c + value_path, "/srv/engine\r\n"); },
       SettingStatus::found, "/srv/engine"},
      {"empty file", [&](const std::string& c) { write_file(c + value_path, ""); },
       SettingStatus::found, ""},
      {"no expansion", [&](const std::string& c) { write_file(c + value_path, "$HOME/~engine"); },
       SettingStatus::found, "$HOME/~engine"},
      {"2047 bytes",
       [&](const std::string& c) { write_file(c + value_path, std::string(2047, 'a')); },
       SettingStatus::found, std::string(2047, 'a')},
      {"2048 bytes",
       [&](const std::string& c) { write_file(c + value_path, std::string(2048, 'a')); },
       SettingStatus::value_unavailable, ""},
      {"short first line in a long file",
       [&](const std::string& c) { write_file(c + value_path, "/srv\n" + std::string(4000, 'b')); },
       SettingStatus::value_unavailable, ""},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the files of one case from deciding the next.
    TempFolder tmp;
    const std::string config = tmp / "config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    c.prepare(config);
    const UserSetting setting = read_user_setting("Software\\DRVO", "InstallPath");
    EXPECT_EQ(setting.status, c.status);
    EXPECT_EQ(setting.text, c.text);
  }
}

// An unset variable is nullopt and a variable set to nothing is "". An empty folder is the
// expected answer when no folder can be named.
struct FolderCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string key;
  std::string folder;
};

TEST(UserSetting, KeyFolderFollowsTheConfigurationHome) {
  // An empty XDG_CONFIG_HOME counts as unset, so HOME "/home/u" gives "/home/u/.config/DRVO".
  // "Software" is dropped in either spelling and may be absent. A ".." part, a trailing backslash
  // and a slash inside a part each make the key unusable.
  const FolderCase cases[] = {
      {"/x/conf", "/home/u", "Software\\DRVO", "/x/conf/DRVO"},
      {"", "/home/u", "Software\\DRVO", "/home/u/.config/DRVO"},
      {std::nullopt, "/home/u", "Software\\DRVO", "/home/u/.config/DRVO"},
      {std::nullopt, std::nullopt, "Software\\DRVO", ""},
      {"/x/conf", "/home/u", "software\\DRVO\\Sub", "/x/conf/DRVO/Sub"},
      {"/x/conf", "/home/u", "DRVO", "/x/conf/DRVO"},
      {"/x/conf", "/home/u", "Software\\..\\etc", ""},
      {"/x/conf", "/home/u", "Software\\DRVO\\", ""},
      {"/x/conf", "/home/u", "Software\\a/b", ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.key + " xdg=" + c.xdg.value_or("<unset>") +
                 " home=" + c.home.value_or("<unset>"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(setting_folder(c.key), c.folder);
  }
}

TEST(UserSetting, NoConfigurationHomeMeansTheKeyIsUnavailable) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(read_user_setting("Software\\DRVO", "InstallPath").status,
            SettingStatus::key_unavailable);
}

TEST(UserSetting, ValueNamesCannotLeaveTheKeyFolder) {
  TempFolder tmp;
  ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path());
  // Both files exist, so a value_unavailable below comes from refusing the name and not from a
  // missing file. The DRVO folder exists too, which rules out key_unavailable.
  write_file(tmp / "DRVO/Sub/InstallPath", "/nested");
  write_file(tmp / "Secret", "/outside");
  for (const char* name : {"Sub/InstallPath", "../Secret", "..", "."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_user_setting("Software\\DRVO", name).status, SettingStatus::value_unavailable);
  }
}

}  // namespace
}  // namespace orvanel::platform
