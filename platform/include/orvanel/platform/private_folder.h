#pragma once

// Folders of this user's own below a folder that other users may share (the
// temporary folder): nobody else may plant a folder or a link there that makes
// this process write into a file it does not mean to.
//
// `base` is the folder the system or the user names (the temporary folder, a
// per-user data folder); it is trusted as it is and created with its parents
// when missing. `chain` is the relative path of our folders below it ("DRVO",
// "DRVO/Logs"): each of them is created mode 0700 when missing, and used only
// when it is a folder itself (not a link to one) owned by the effective user.
// On Windows the levels inherit the access rights of the base (the user's own
// temporary or data folder); a link or junction in their place is refused
// (ERROR_CANT_RESOLVE_FILENAME), and so is a file (ERROR_DIRECTORY). The
// levels are held open without delete sharing until the file is made, so
// none can be renamed and replaced meanwhile. Errors are GetLastError() codes.

#include <string>
#include <string_view>

#include "orvanel/platform/output_file.h"

namespace orvanel::platform {

struct PrivateFolderStatus {
  int error = 0;         // 0 when every folder of the chain is there and ours
  bool refused = false;  // a level exists but is a link, not a folder, or not ours
};

// Creates what is missing of base and chain. A refused level is reported
// with ELOOP (a link), ENOTDIR (not a folder) or EPERM (another user's).
PrivateFolderStatus make_private_folders(const std::string& base, std::string_view chain);

// Creates the file `name` in base/chain (made as above), mode 0600, or empties
// it when it exists, for writing. A link in its place is refused (ELOOP), and
// so is anything but a regular file of the effective user (EPERM), before a
// byte of it is changed. The descriptor is close-on-exec.
CreatedFile create_private_file(const std::string& base, std::string_view chain,
                                std::string_view name);

// Appends data with one write to the file `name` in base/chain (made as
// above), created mode 0600 when missing, under the same refusals. False
// when anything fails; nothing is retried.
bool append_to_private_file(const std::string& base, std::string_view chain, std::string_view name,
                            std::string_view data);

}  // namespace orvanel::platform
