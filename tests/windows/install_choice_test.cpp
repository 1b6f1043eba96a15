/*
 * Runs the install's folder decisions over tables of cases, with a set of paths playing the disk.
 * Version names become lists of numbers, folder texts are brought to one form, and the newest host
 * whose folder exists supplies the plug-in folder. way_up() pairs a folder and its parents with
 * directory names, and owned_folders() picks from such a list those the install answers for.
 * join_paths() writes a list in the same form as the record that owned_folders() reads.
 */
#include "folder_choice.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanel::install {
namespace {

// Folders that exist in these cases, compared as Windows compares names.
struct Disk {
  std::set<std::wstring> folders;
  bool operator()(const std::wstring& path) const {
    // A search of the set itself would compare exact text, so each entry goes through
    // same_folder() instead.
    for (const std::wstring& folder : folders) {
      if (same_folder(folder, path)) return true;
    }
    return false;
  }
};

TEST(InstallChoice, VersionNamesAreDottedNumbers) {
  struct Case {
    const wchar_t* name;
    std::vector<unsigned long> numbers;  // empty: not a version
  };
  // One number is enough, as "25" gives {25}, but a dot needs digits on both sides, which rules
  // out "24.", ".5" and "24..0".
  const Case cases[] = {
      {L"24.0", {24, 0}},      {L"9.0", {9, 0}}, {L"13.5", {13, 5}}, {L"25", {25}},
      {L"23.0.1", {23, 0, 1}}, {L"", {}},        {L"24.", {}},       {L".5", {}},
      {L"24..0", {}},          {L"CC 2014", {}}, {L"24.0 beta", {}}, {L"-1.0", {}},
      {L"1234567890.0", {}},  // longer than any version, and past 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    const auto parsed = parse_version(c.name);
    if (c.numbers.empty()) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, c.numbers);
    }
  }
}

TEST(InstallChoice, FoldersAreAbsoluteAndEndInOneBackslash) {
  struct Case {
    // Held as a string object because one case ends in a null character: "E:\Shared" has nine
    // characters, and the length of 10 keeps the null, which the result must not contain.
    std::wstring text;
    const wchar_t* folder;  // nullptr: refused
  };
  // A space at the very end is dropped, as in "d:\Plug-ins ", but a space that ends a folder name
  // in the middle, or a line break at the end, gets the text refused.
  const Case cases[] = {
      {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\",
       L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\"},
      {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore",
       L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\"},
      {L"d:\\Plug-ins ", L"d:\\Plug-ins\\"},
      {std::wstring(L"E:\\Shared\0", 10), L"E:\\Shared\\"},
      {L"\\\\studio\\plug-ins\\MediaCore", L"\\\\studio\\plug-ins\\MediaCore\\"},
      {L"C:\\Folder..name\\", L"C:\\Folder..name\\"},
      {L"C:\\", L"C:\\"},
      {L"", nullptr},
      {L"MediaCore", nullptr},
      {L"\\MediaCore", nullptr},
      {L"C:MediaCore", nullptr},
      {L"C:/Program Files/MediaCore", nullptr},
      {L"\\\\?\\C:\\MediaCore", nullptr},
      {L"\\\\.\\pipe\\x", nullptr},
      {L"C:\\Program Files\\..\\Windows", nullptr},
      {L"C:\\Plug-ins\\..", nullptr},
      {L"C:\\Plug-ins\\x:stream", nullptr},
      {L"C:\\Plug\"ins", nullptr},
      {L"C:\\Plug-ins\n", nullptr},
      {L"C:\\*", nullptr},
      // Windows reads these as other folders than written.
      {L"C:\\x/..\\Windows\\System32", nullptr},
      {L"C:\\Program Files\\.\\MediaCore", nullptr},
      {L"C:\\Program Files\\...\\MediaCore", nullptr},
      {L"C:\\Windows.\\", nullptr},
      {L"C:\\Adobe \\MediaCore", nullptr},
      {L"C:\\Adobe\\\\MediaCore", nullptr},
      {L"C:\\\\", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const auto [folder, refusal] = read_folder(c.text);
    // as_folder() has to give the same folder as read_folder(), which adds the reason for a
    // refusal.
    EXPECT_EQ(as_folder(c.text), folder);
    if (c.folder == nullptr) {
      EXPECT_FALSE(folder.has_value());
      EXPECT_FALSE(refusal.empty());
    } else {
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(*folder, c.folder);
    }
  }
  // These lengths lie on both sides of MAX_PATH, 260: the first text has 253 characters, the
  // second 263.
  EXPECT_TRUE(as_folder(L"C:\\" + std::wstring(250, L'a')).has_value());
  EXPECT_FALSE(as_folder(L"C:\\" + std::wstring(260, L'a')).has_value());
}

TEST(InstallChoice, TheNewestVersionWithAnExistingFolderWins) {
  const std::wstring standard = L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\";
  const std::wstring studio = L"D:\\Studio\\MediaCore\\";
  const std::wstring old_share = L"\\\\server\\old\\MediaCore\\";
  const Disk disk{{standard, studio, old_share}};
  struct Case {
    const char* what;
    std::vector<RecordedHost> hosts;
    std::optional<std::wstring> chosen;
  };
  const Case cases[] = {
      {"none recorded", {}, std::nullopt},
      {"one version", {{L"24.0", standard}}, standard},
      {"two versions, one folder", {{L"23.0", standard}, {L"24.0", standard}}, standard},
      {"the newer by number, not by text", {{L"9.0", studio}, {L"23.0", standard}}, standard},
      {"order of the keys does not matter", {{L"24.0", studio}, {L"23.0", standard}}, studio},
      {"minor versions count", {{L"13.5", studio}, {L"13.0", standard}}, studio},
      {"the newest's folder is gone", {{L"24.0", L"D:\\Removed\\"}, {L"23.0", studio}}, studio},
      {"no recorded folder exists", {{L"24.0", L"D:\\Removed\\"}}, std::nullopt},
      {"a relative folder is no folder",
       {{L"25.0", L"MediaCore"}, {L"22.0", old_share}},
       old_share},
      {"names that are no versions are skipped",
       {{L"Beta", studio}, {L"22.0", standard}},
       standard},
      {"recorded without the backslash", {{L"24.0", L"D:\\Studio\\MediaCore"}}, studio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_common_plugin_folder(c.hosts, disk), c.chosen);
  }
}

TEST(InstallChoice, TheInstallOwnsWhatIsMissingAndWhatItMadeBefore) {
  // Ordered from the deepest folder up, the order way_up() produces; the expected results keep it.
  const std::vector<WayFolder> way = {
      {L"MEDIACORE", L"C:\\A\\B\\MediaCore\\"}, {L"B", L"C:\\A\\B\\"}, {L"A", L"C:\\A\\"}};
  struct Case {
    const char* what;
    Disk disk;
    std::wstring recorded;
    std::vector<std::wstring> owned;
  };
  const Case cases[] = {
      {"all missing", {}, L"", {L"MEDIACORE", L"B", L"A"}},
      {"all there before", {{L"C:\\A\\B\\MediaCore\\", L"C:\\A\\B\\", L"C:\\A\\"}}, L"", {}},
      {"only the top there", {{L"C:\\A\\"}}, L"", {L"MEDIACORE", L"B"}},
      {"made by the earlier install",
       {{L"C:\\A\\B\\MediaCore\\", L"C:\\A\\B\\", L"C:\\A\\"}},
       L"C:\\A\\B\\MediaCore\\;C:\\A\\B\\",
       {L"MEDIACORE", L"B"}},
      {"recorded in other case, without backslashes",
       {{L"C:\\A\\B\\MediaCore\\", L"C:\\A\\B\\", L"C:\\A\\"}},
       L"c:\\a\\b\\mediacore;;C:\\A",
       {L"MEDIACORE", L"A"}},
      {"a record of other folders changes nothing",
       {{L"C:\\A\\B\\MediaCore\\", L"C:\\A\\B\\", L"C:\\A\\"}},
       L"C:\\A\\B\\MediaCore\\Orvanel\\;C:\\",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> owned;
    for (const WayFolder& folder : owned_folders(way, c.recorded, c.disk)) {
      owned.push_back(folder.directory);
    }
    EXPECT_EQ(owned, c.owned);
  }
  // Semicolons stand only between paths, with none at the end, and an empty list gives an empty
  // text.
  EXPECT_EQ(join_paths(way), L"C:\\A\\B\\MediaCore\\;C:\\A\\B\\;C:\\A\\");
  EXPECT_EQ(join_paths({}), L"");
}

TEST(InstallChoice, TheWayUpStopsAtTheRootOrTheLastDirectory) {
  // Names are handed out from the folder itself upwards, so LEAF goes with the deepest path.
  const std::vector<std::wstring> three = {L"LEAF", L"PARENT", L"GRANDPARENT"};
  struct Case {
    const wchar_t* folder;
    std::vector<std::wstring> paths;
  };
  // The first folder has more parents than there are names, so the walk ends after three, at
  // Plug-ins. C:\Deploy\MediaCore uses two names, since the root is not part of the way. A share's
  // root is server and share together, so \\studio\share yields nothing, like a relative path.
  const Case cases[] = {
      {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\",
       {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\",
        L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\",
        L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\"}},
      {L"C:\\Deploy\\MediaCore", {L"C:\\Deploy\\MediaCore\\", L"C:\\Deploy\\"}},
      {L"C:\\MediaCore\\", {L"C:\\MediaCore\\"}},
      {L"C:\\", {}},
      {L"\\\\studio\\share\\Plug-ins\\MediaCore\\",
       {L"\\\\studio\\share\\Plug-ins\\MediaCore\\", L"\\\\studio\\share\\Plug-ins\\"}},
      {L"\\\\studio\\share", {}},
      {L"MediaCore", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder, c.folder + std::wcslen(c.folder)));
    const std::vector<WayFolder> way = way_up(c.folder, three);
    // The sizes have to agree before the loop, which uses one index for all three lists.
    ASSERT_EQ(way.size(), c.paths.size());
    for (std::size_t i = 0; i < way.size(); ++i) {
      EXPECT_EQ(way[i].directory, three[i]);
      EXPECT_EQ(way[i].path, c.paths[i]);
    }
  }
}

}  // namespace
}  // namespace orvanel::install
