#pragma once

// Which folder the installer puts the effect module in. Kept apart from the
// installer's own calls so that the choice can be tested on its own.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::install {

// One After Effects version found under HKLM\SOFTWARE\Adobe\After Effects:
// its key's name ("24.0") and the CommonPluginInstallPath it records,
// already expanded when the value was an expandable string.
struct RecordedHost {
  std::wstring version;
  std::wstring common_plugin_folder;
};

// The numbers of a version key's name, "24.0" -> {24, 0}; nothing for names
// that are not dotted numbers, which no After Effects release writes.
std::optional<std::vector<unsigned long>> parse_version(const std::wstring& name);

// Text read as a folder: the folder, or why the text names none.
struct FolderText {
  std::optional<std::wstring> folder;
  std::wstring refusal;
};

// An absolute folder (a drive's "X:\..." or a share's "\\server\share\...")
// with the single trailing backslash that Windows Installer's folder
// properties carry, already in the full form Windows resolves it to: no
// forward slash, no "." or ".." part, no part that Windows would trim (a
// trailing dot or blank), no empty part. Anything else is refused with the
// reason, since an elevated install must write where the text plainly says.
FolderText read_folder(const std::wstring& text);

// read_folder's folder alone.
std::optional<std::wstring> as_folder(const std::wstring& text);

// The common plug-in folder of the newest recorded version whose folder
// exists: the hosts share that one folder, and the newest install is the
// one the user runs. Nothing when no version records a usable folder.
std::optional<std::wstring> choose_common_plugin_folder(
    const std::vector<RecordedHost>& hosts,
    const std::function<bool(const std::wstring&)>& is_directory);

// A folder that an install may have to create on the way to its files, and
// the installer's folder (a Directory of the package) that stands for it.
// The package holds each such folder in a component of its own, installed
// only when the install owns the folder, so that the removal takes it away
// again once empty.
struct WayFolder {
  std::wstring directory;
  std::wstring path;
};

// `folder` and the folders above it, as many as `directories` names, the
// first for `folder` itself; never a drive's or a share's root, which no
// install creates.
std::vector<WayFolder> way_up(const std::wstring& folder,
                              const std::vector<std::wstring>& directories);

// Of `folders`, those the install owns: the ones missing now, and the ones
// an earlier install created and recorded (`recorded`, paths separated by
// ';', compared without regard to case as Windows compares them).
std::vector<WayFolder> owned_folders(const std::vector<WayFolder>& folders,
                                     const std::wstring& recorded,
                                     const std::function<bool(const std::wstring&)>& is_directory);

// `folders`' paths separated by ';', as owned_folders reads them back.
std::wstring join_paths(const std::vector<WayFolder>& folders);

// Whether two paths name the same folder as Windows compares names: without
// regard to case or to a trailing backslash.
bool same_folder(const std::wstring& a, const std::wstring& b);

}  // namespace orvanel::install
