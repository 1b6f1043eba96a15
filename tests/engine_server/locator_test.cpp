/*
 * Checks how the install root, the engine folder, the server executable and the per-user temp
 * folder are worked out from a stored setting and the environment, and what is printed on the way.
 * The fixture points XDG_CONFIG_HOME and TMPDIR into a temporary folder, so a test plants a
 * setting by writing a file below config/DRVO and then calls the locator functions with stdout
 * captured. The printed lines are compared in sequence, so the order of the calls is part of what
 * is tested.
 */
#include "orvanel/engine_server/locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/stdout_capture.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::engine_server {
namespace {

using testing::lines_of;
using testing::ScopedEnv;
using testing::StdoutCapture;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Printed when the key's folder is missing; the next text is for a folder that is there but holds
// no usable value.
const std::string open_key_line =
    "[VTR] Could not open registry key: Software\\DRVO. Using the default path: /opt/DRVO";
const std::string read_value_line =
    "[VTR] Could not read registry value: InstallPath. Using the default path: /opt/DRVO";

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The default root lies outside the test's folder: whether it is installed
// on this machine is not the test's to decide.
std::vector<std::string> not_found_if_missing(const std::string& path) {
  if (fs::exists(path)) return {};
  return {"[VTR] path not found: " + path};
}

class Locator : public ::testing::Test {
 protected:
  // Declared first because the two initialisers below read it; members are destroyed in reverse
  // order, so the folder also outlives both variables.
  TempFolder tmp;
  ScopedEnv config{"XDG_CONFIG_HOME", tmp / "config"};
  ScopedEnv temp{"TMPDIR", tmp / "tmp"};

  // The setting is a plain file: the folder stands for the key Software\DRVO and the file name for
  // the value's name.
  void set_value(const std::string& text) { write_file(tmp / "config/DRVO/InstallPath", text); }
  // Creates both paths that the locator looks for, so that a case using this root expects no "path
  // not found" line.
  void install(const std::string& root) {
    fs::create_directories(root + "/VANTIR");
    write_file(root + "/RenderEngine/VANTIR Server.exe", "");
  }
};

struct LocationCase {
  const char* what;
  enum { no_key, no_value, value } setting;
  std::string text;  // "{tmp}" stands for the test's folder
  bool installed;
  std::string root, engine_folder, server_executable;
  std::vector<std::string> lines;  // besides those about the default root
};

TEST_F(Locator, ComposesTheInstallLocationsFromTheSetting) {
  // The root already ends in a separator and the parts are joined with another, hence the double
  // slash: "/opt/DRVO/" and "/VANTIR" give "/opt/DRVO//VANTIR".
  const std::string def_folder = "/opt/DRVO//VANTIR";
  const std::string def_exe = "/opt/DRVO//RenderEngine/VANTIR Server.exe";
  // A value of 2048 bytes counts as unreadable and falls back to the default. A value ends at its
  // first newline, so "gone\nignored" means "gone". An empty value is a valid one: the root stays
  // empty, gets no separator, and the paths start at "/".
  const LocationCase cases[] = {
      {"no key folder", LocationCase::no_key, "", false, "/opt/DRVO/", def_folder, def_exe, {}},
      {"no value", LocationCase::no_value, "", false, "/opt/DRVO/", def_folder, def_exe, {}},
      {"value of 2048 bytes",
       LocationCase::value,
       std::string(2048, 'x'),
       false,
       "/opt/DRVO/",
       def_folder,
       def_exe,
       {}},
      {"no trailing separator",
       LocationCase::value,
       "{tmp}/root",
       true,
       "{tmp}/root/",
       "{tmp}/root//VANTIR",
       "{tmp}/root//RenderEngine/VANTIR Server.exe",
       {}},
      {"trailing separator",
       LocationCase::value,
       "{tmp}/root/",
       true,
       "{tmp}/root/",
       "{tmp}/root//VANTIR",
       "{tmp}/root//RenderEngine/VANTIR Server.exe",
       {}},
      {"not installed",
       LocationCase::value,
       "{tmp}/gone\nignored",
       false,
       "{tmp}/gone/",
       "{tmp}/gone//VANTIR",
       "{tmp}/gone//RenderEngine/VANTIR Server.exe",
       {"[VTR] path not found: {tmp}/gone//VANTIR",
        "[VTR] path not found: {tmp}/gone//RenderEngine/VANTIR Server.exe"}},
      {"empty value",
       LocationCase::value,
       "",
       false,
       "",
       "/VANTIR",
       "/RenderEngine/VANTIR Server.exe",
       {"[VTR] path not found: /VANTIR", "[VTR] path not found: /RenderEngine/VANTIR Server.exe"}},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the setting of the case before. An installed tmp/root stays, which does not disturb
    // the later cases, as they name other roots.
    fs::remove_all(tmp / "config");
    if (c.setting == LocationCase::no_value) fs::create_directories(tmp / "config/DRVO");
    if (c.setting == LocationCase::value) set_value(replace_all(c.text, "{tmp}", tmp.path()));
    if (c.installed) install(tmp / "root");
    const auto t = [&](const std::string& s) { return replace_all(s, "{tmp}", tmp.path()); };

    StdoutCapture capture;
    const std::string root = get_install_root();
    const std::string engine_folder = get_engine_folder();
    const std::string server_executable = get_server_executable();
    const std::vector<std::string> lines = lines_of(capture.finish());

    EXPECT_EQ(root, t(c.root));
    EXPECT_EQ(engine_folder, t(c.engine_folder));
    EXPECT_EQ(server_executable, t(c.server_executable));
    std::vector<std::string> expected;
    // The length is taken before "{tmp}" is filled in, so it is the table's own text that decides
    // which branch a case takes.
    if (c.setting != LocationCase::value || c.text.size() >= 2048) {
      const std::string& reason =
          c.setting == LocationCase::no_key ? open_key_line : read_value_line;
      // The three calls each read the setting and report the fallback themselves: one line from
      // get_install_root, then one from get_engine_folder followed by its missing path, then the
      // same pair from get_server_executable.
      expected = {reason, reason};
      for (const auto& l : not_found_if_missing(def_folder)) expected.push_back(l);
      expected.push_back(reason);
      for (const auto& l : not_found_if_missing(def_exe)) expected.push_back(l);
    } else {
      for (const auto& l : c.lines) expected.push_back(t(l));
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(Locator, RegistryReaderFallsBackToTheDefaultRootForAnyKeyOrValue) {
  set_value("/srv/engine");
  StdoutCapture capture;
  // A successful read prints nothing, so two lines are expected for three calls. The reader
  // returns the default without the trailing separator that get_install_root adds.
  EXPECT_EQ(read_registry_string("Software\\DRVO", "InstallPath"), "/srv/engine");
  EXPECT_EQ(read_registry_string("Software\\Other", "InstallPath"), "/opt/DRVO");
  EXPECT_EQ(read_registry_string("Software\\DRVO", "Missing"), "/opt/DRVO");
  EXPECT_EQ(
      lines_of(capture.finish()),
      (std::vector<std::string>{
          "[VTR] Could not open registry key: Software\\Other. Using the default path: "
          "/opt/DRVO",
          "[VTR] Could not read registry value: Missing. Using the default path: /opt/DRVO"}));
}

TEST_F(Locator, UserTempFolderIsCreatedWithItsParentsOrLeftAsItIs) {
  // Replaces the fixture's TMPDIR until the end of this test with a path of which no part below
  // tmp exists yet.
  ScopedEnv deeper("TMPDIR", tmp / "not/yet/there");
  StdoutCapture capture;
  const std::string logs = get_user_temp_folder("Logs");
  EXPECT_EQ(logs, tmp / "not/yet/there/DRVO/Logs");
  EXPECT_TRUE(fs::is_directory(logs));

  // This file shows that the second call keeps the folder instead of making it afresh.
  write_file(logs + "/kept.txt", "kept");
  EXPECT_EQ(get_user_temp_folder("Logs"), logs);
  EXPECT_TRUE(fs::exists(logs + "/kept.txt"));

  const std::string bare = get_user_temp_folder("");
  EXPECT_EQ(bare, tmp / "not/yet/there/DRVO/");
  EXPECT_TRUE(fs::is_directory(bare));
  EXPECT_EQ(capture.finish(), "");
}

TEST_F(Locator, UserTempFolderRaisesFileSystemErrorsNamingTheOperation) {
  write_file(tmp / "a-file", "");
  // A link to itself cannot be resolved, so the existence check already throws. Below a regular
  // file the path merely counts as not found, and the error comes from creating the folders.
  fs::create_directory_symlink(tmp / "loop", tmp / "loop");
  const struct {
    std::string temp;
    std::string operation;
  } cases[] = {
      {tmp / "a-file", "create_directories"},
      {tmp / "loop", "exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temp);
    ScopedEnv temp_dir("TMPDIR", c.temp);
    StdoutCapture capture;
    try {
      get_user_temp_folder("Logs");
      ADD_FAILURE() << "no error raised";
    } catch (const fs::filesystem_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.operation + ": "), std::string::npos) << e.what();
      EXPECT_EQ(e.path1(), c.temp + "/DRVO/Logs");
    }
    EXPECT_EQ(capture.finish(), "");
  }
}

}  // namespace
}  // namespace orvanel::engine_server
