#pragma once

// Whether an elevated install may write into a folder: only when no
// standard user decides what lies there. A folder that a standard user owns
// or may change, or one they may create, could hold a junction by the time
// the install writes, or take the module somewhere else; a junction or link
// on the way already does. Decided from plain facts about the folders so
// that every case can be tested without Windows' own security.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::install {

// Access rights as an access list grants them on a folder.
namespace rights {
constexpr unsigned long kAddFile = 0x2;         // FILE_ADD_FILE, FILE_WRITE_DATA
constexpr unsigned long kAddSubfolder = 0x4;    // FILE_ADD_SUBDIRECTORY, FILE_APPEND_DATA
constexpr unsigned long kDeleteChild = 0x40;    // FILE_DELETE_CHILD
constexpr unsigned long kDelete = 0x10000;      // DELETE
constexpr unsigned long kWriteDac = 0x40000;    // WRITE_DAC
constexpr unsigned long kWriteOwner = 0x80000;  // WRITE_OWNER
constexpr unsigned long kGenericAll = 0x10000000;
constexpr unsigned long kGenericWrite = 0x40000000;
// Rights that let a principal put something into the folder, take it
// away, or make itself able to.
constexpr unsigned long kChange = kAddFile | kAddSubfolder | kDeleteChild | kDelete | kWriteDac |
                                  kWriteOwner | kGenericAll | kGenericWrite;
// Rights on a folder further up that let a principal swap a folder below
// it (or the folder itself) for one of its own.
constexpr unsigned long kReplace = kDeleteChild | kDelete | kWriteDac | kWriteOwner | kGenericAll;
}  // namespace rights

// One entry of a folder's access list; `sid` in its string form
// ("S-1-5-32-545").
struct AccessEntry {
  bool denies = false;        // an access-denied entry; every other kind grants
  bool inherit_only = false;  // for what is created inside, not the folder
  unsigned long mask = 0;
  std::wstring sid;
};

// What the installer learns about one existing folder.
struct FolderFacts {
  bool link = false;     // a junction, symbolic link or other reparse point
  bool readable = true;  // whether its owner and access list could be read
  std::wstring owner;    // the owner's SID
  bool has_dacl = true;  // without an access list everyone may do everything
  std::vector<AccessEntry> dacl;
};

// The facts about a folder, nothing when it does not exist.
using FolderLookUp = std::function<std::optional<FolderFacts>(const std::wstring&)>;

// SIDs of the principals that are administrators wherever the install runs:
// Administrators, SYSTEM and TrustedInstaller.
std::vector<std::wstring> administrator_sids();

// Why an elevated install must not write into `folder` (a folder as
// read_folder gives it), nothing when it may. Every folder on the way from
// the root must be no link; the deepest one that exists (the folder itself,
// or the one the install would create it in) must be owned by one of
// `administrators` and grant no other principal a right of rights::kChange;
// those above it must be owned by one of them and grant no other principal a
// right of rights::kReplace. Entries that deny are not counted: a grant
// they take back again still refuses the folder, which errs on the safe side.
std::optional<std::wstring> distrust(const std::wstring& folder, const FolderLookUp& look_up,
                                     const std::vector<std::wstring>& administrators);

}  // namespace orvanel::install
