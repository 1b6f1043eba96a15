#pragma once

// What Windows says about folders, for the installer's choice of them.

#include <optional>
#include <string>
#include <vector>

#include "folder_trust.h"

namespace orvanel::install {

// Whether `path` is an existing folder.
bool is_directory(const std::wstring& path);

// The folder at `path` as its attributes, owner and access list show it;
// nothing when there is none.
std::optional<FolderFacts> folder_facts(const std::wstring& path);

// The principals that count as administrators for this install: the
// well-known ones, and the account running it when that account is one.
std::vector<std::wstring> install_administrators();

// The full path Windows makes of `path`; empty when it makes none.
std::wstring full_path(const std::wstring& path);

}  // namespace orvanel::install
