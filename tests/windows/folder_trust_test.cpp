/*
 * Exercises distrust(), which either accepts an install folder by returning no value or returns
 * the reason for refusing it, on folder trees held in memory. Small helpers build the facts of one
 * folder and vary them one at a time, and standard() collects them in a map from path to facts.
 * The test hands distrust() a look-up into that map, where a path not found stands for a folder
 * that does not exist. The accounts counted as administrators are an argument too, so the same
 * tree can be accepted with one list and refused with another.
 */
#include "folder_trust.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::install {
namespace {

// Refusals name accounts by SID, and the expected texts in the cases repeat these strings, so both
// have to change together.
const std::wstring kAdministrators = L"S-1-5-32-544";
const std::wstring kSystem = L"S-1-5-18";
const std::wstring kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::wstring kUsers = L"S-1-5-32-545";
const std::wstring kAuthenticatedUsers = L"S-1-5-11";
const std::wstring kEveryone = L"S-1-1-0";
const std::wstring kInteractive = L"S-1-5-4";
const std::wstring kCreatorOwner = L"S-1-3-0";
// The two account SIDs differ only in their last part, 1001 and 500. Being on the administrators
// list is what gets the second one accepted, as the end of the test shows.
const std::wstring kAlice = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const std::wstring kInstallingAdmin = L"S-1-5-21-1004336348-1177238915-682003330-500";

// Holds no right to write, add or delete, so Users can have it on a folder that is still accepted.
constexpr unsigned long kReadAndExecute = 0x1200a9;
// Full control less this mask is 0xc0040: the rights to change the access list, to take ownership
// and to delete what the folder holds.
constexpr unsigned long kModify = 0x1301bf;
constexpr unsigned long kFullControl = 0x1f01ff;

AccessEntry grant(const std::wstring& sid, unsigned long mask) {
  // The first flag marks an entry that denies, the second one that applies only to what is made
  // inside. With both false the rights are granted on the folder itself.
  return {false, false, mask, sid};
}

// A plain folder, no link, owned by `owner` with the access list `dacl`.
FolderFacts folder(const std::wstring& owner, std::vector<AccessEntry> dacl) {
  // The remaining facts keep their defaults; the cases override link, readable and has_dacl one at
  // a time.
  FolderFacts facts;
  facts.owner = owner;
  facts.dacl = std::move(dacl);
  return facts;
}

// As Windows sets up Program Files and what an administrator's installer
// makes below it.
FolderFacts program_files() {
  // The last entry grants every right but only to what is made inside, so the accepted cases also
  // depend on such entries not counting against the folder itself.
  return folder(kTrustedInstaller, {grant(kTrustedInstaller, kFullControl),
                                    grant(kSystem, kFullControl),
                                    grant(kAdministrators, kFullControl),
                                    grant(kUsers, kReadAndExecute),
                                    {false, true, rights::kGenericAll, kCreatorOwner}});
}

// As Windows sets up C:\: anyone signed in may make a folder there.
FolderFacts drive_root() {
  // Adding a subfolder here does not matter to C:\Program Files\, which exists already. It decides
  // the case of a missing C:\Studio\, which a standard user could make first and then own.
  return folder(kSystem, {grant(kSystem, kFullControl),
                          grant(kAdministrators, kFullControl),
                          grant(kUsers, kReadAndExecute),
                          grant(kAuthenticatedUsers, rights::kAddSubfolder),
                          {false, true, kModify, kAuthenticatedUsers}});
}

// The facts come in by value and the changed copy goes out, so calls can be nested and the folder
// they start from stays as it was.
FolderFacts with_entry(FolderFacts facts, AccessEntry entry) {
  facts.dacl.push_back(std::move(entry));
  return facts;
}

FolderFacts owned_by(FolderFacts facts, const std::wstring& owner) {
  facts.owner = owner;
  return facts;
}

FolderFacts as_link(FolderFacts facts) {
  facts.link = true;
  return facts;
}

std::string narrow(const std::wstring& text) {
  std::string out;
  // Test messages are printed as narrow text, so a character outside ASCII shows up as a question
  // mark.
  for (const wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

using Disk = std::map<std::wstring, FolderFacts>;

// C:\, C:\Program Files\ and the standard common plug-in folder, with
// `changes` put over them.
Disk standard(const Disk& changes = {}) {
  // Keys are looked up as exact text: a path has to match in case and in its closing backslash, or
  // the folder counts as missing.
  Disk disk = {{L"C:\\", drive_root()},
               {L"C:\\Program Files\\", program_files()},
               {L"C:\\Program Files\\Adobe\\", program_files()},
               {L"C:\\Program Files\\Adobe\\Common\\", program_files()},
               {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\", program_files()},
               {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\", program_files()},
               {L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\", program_files()}};
  // Assigning through the index replaces the facts of a standard folder or adds a new one. An
  // insert would keep the old facts and drop the change without notice.
  for (const auto& [path, facts] : changes) disk[path] = facts;
  return disk;
}

// What a right means depends on where it is held. Adding files to the target itself is refused.
// Adding subfolders to a folder above is accepted while the next folder down exists, but refused
// when that one is missing, since a user could create it first. Deleting children is refused above
// as well, because it lets a user swap the existing folder for another.
TEST(FolderTrust, OnlyFoldersNoStandardUserControlsAreTrusted) {
  const std::wstring media_core = L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\";
  const std::wstring plugins_7 = L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\";
  FolderFacts unreadable = program_files();
  unreadable.readable = false;
  FolderFacts no_dacl = program_files();
  no_dacl.has_dacl = false;
  // Owned by Administrators, so that only the added entry can be the cause of a refusal.
  FolderFacts made_in_root = owned_by(program_files(), kAdministrators);
  made_in_root.dacl.push_back(grant(kAuthenticatedUsers, kModify));  // inherited from C:\ .
  struct Case {
    const char* what;
    std::wstring folder;
    Disk disk;
    const wchar_t* refusal;  // a part of the reason; nullptr: trusted
  };
  const Case cases[] = {
      {"the standard folder", media_core, standard(), nullptr},
      {"missing, below Program Files",
       L"C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\",
       {{L"C:\\", drive_root()}, {L"C:\\Program Files\\", program_files()}},
       nullptr},
      {"missing, right in C:\\",
       L"C:\\Studio\\MediaCore\\",
       {{L"C:\\", drive_root()}},
       L"S-1-5-11 may change C:\\, where the install would create C:\\Studio\\MediaCore\\"},
      {"made in C:\\ and inheriting its entries",
       L"C:\\Studio\\MediaCore\\",
       {{L"C:\\", drive_root()},
        {L"C:\\Studio\\", made_in_root},
        {L"C:\\Studio\\MediaCore\\", made_in_root}},
       L"S-1-5-11 may change C:\\Studio\\"},
      {"owned by a standard user", media_core,
       standard({{media_core, owned_by(program_files(), kAlice)}}),
       L"is owned by S-1-5-21-1004336348-1177238915-682003330-1001"},
      {"owned by the administrator installing", media_core,
       standard({{media_core, owned_by(program_files(), kInstallingAdmin)}}), nullptr},
      {"Users may add files", media_core,
       standard({{media_core, with_entry(program_files(), grant(kUsers, rights::kAddFile))}}),
       L"S-1-5-32-545 may change"},
      {"Everyone has every right", media_core,
       standard({{media_core, with_entry(program_files(), grant(kEveryone, rights::kGenericAll))}}),
       L"S-1-1-0 may change"},
      {"INTERACTIVE may rewrite the access list", media_core,
       standard(
           {{media_core, with_entry(program_files(), grant(kInteractive, rights::kWriteDac))}}),
       L"S-1-5-4 may change"},
      {"a user may write, but only in what is made inside", media_core,
       standard({{media_core, with_entry(program_files(), {false, true, kModify, kAlice})}}),
       nullptr},
      {"an entry that denies grants nothing", media_core,
       standard({{media_core, with_entry(program_files(), {true, false, kModify, kUsers})}}),
       nullptr},
      {"no access list", media_core, standard({{media_core, no_dacl}}), L"no access list"},
      {"owner and access list unreadable", media_core, standard({{media_core, unreadable}}),
       L"cannot be read"},
      {"the folder is a junction", media_core, standard({{media_core, as_link(program_files())}}),
       L"MediaCore\\ is a junction or link"},
      {"a folder above is a junction", media_core,
       standard({{L"C:\\Program Files\\Adobe\\", as_link(program_files())}}),
       L"C:\\Program Files\\Adobe\\ is a junction or link"},
      {"a missing folder's parent is a junction", media_core + L"Deeper\\",
       standard({{media_core, as_link(program_files())}}), L"is a junction or link"},
      {"a user owns a folder above", media_core,
       standard({{plugins_7, owned_by(program_files(), kAlice)}}), L"7.0\\ is owned by"},
      {"Users may replace what a folder above holds", media_core,
       standard({{plugins_7, with_entry(program_files(), grant(kUsers, rights::kDeleteChild))}}),
       L"S-1-5-32-545 may change C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\"},
      {"a folder above may only be added to", media_core,
       standard({{plugins_7, with_entry(program_files(), grant(kUsers, rights::kAddSubfolder))}}),
       nullptr},
      {"the drive is not there", L"Q:\\MediaCore\\", {}, L"is not there"},
      {"a share's folder",
       L"\\\\studio\\plug-ins\\MediaCore\\",
       {{L"\\\\studio\\plug-ins\\", program_files()},
        {L"\\\\studio\\plug-ins\\MediaCore\\", program_files()}},
       nullptr},
      {"a share that anyone may change",
       L"\\\\studio\\plug-ins\\MediaCore\\",
       {{L"\\\\studio\\plug-ins\\", with_entry(program_files(), grant(kEveryone, kModify))}},
       L"S-1-1-0 may change \\\\studio\\plug-ins\\, where"},
  };
  // The installing account is added by hand so that a folder it owns is accepted.
  std::vector<std::wstring> administrators = administrator_sids();
  administrators.push_back(kInstallingAdmin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FolderLookUp look_up = [&c](const std::wstring& path) -> std::optional<FolderFacts> {
      const auto found = c.disk.find(path);
      // No value means the folder is absent; one that exists but cannot be examined is found, with
      // readable set to false.
      if (found == c.disk.end()) return std::nullopt;
      return found->second;
    };
    const auto refusal = distrust(c.folder, look_up, administrators);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt) << narrow(refusal.value_or(L""));
    } else {
      // An ASSERT leaves the whole test, so later cases do not run; without it the next line would
      // read a refusal that is not there.
      ASSERT_TRUE(refusal.has_value());
      EXPECT_NE(refusal->find(c.refusal), std::wstring::npos) << narrow(*refusal);
    }
  }
  // Without the installing administrator among them, their folder is refused.
  const Disk theirs = standard({{media_core, owned_by(program_files(), kInstallingAdmin)}});
  const auto refusal = distrust(
      media_core, [&theirs](const std::wstring& path) { return std::optional(theirs.at(path)); },
      administrator_sids());
  EXPECT_TRUE(refusal.has_value());
}

}  // namespace
}  // namespace orvanel::install
