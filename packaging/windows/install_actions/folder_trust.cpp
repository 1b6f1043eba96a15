#include "folder_trust.h"

#include <algorithm>

namespace orvanel::install {

namespace {

// The root of a folder ("X:\" or "\\server\share\") and the folders below
// it down to the folder itself, each ending in a backslash.
std::vector<std::wstring> way_down(const std::wstring& folder) {
  std::size_t end = 3;
  if (folder.size() > 1 && folder[0] == L'\\' && folder[1] == L'\\') {
    const std::size_t server_end = folder.find(L'\\', 2);
    end =
        server_end == std::wstring::npos ? std::wstring::npos : folder.find(L'\\', server_end + 1);
    end = end == std::wstring::npos ? folder.size() : end + 1;
  }
  std::vector<std::wstring> way = {folder.substr(0, end)};
  while (end < folder.size()) {
    end = folder.find(L'\\', end);
    end = end == std::wstring::npos ? folder.size() : end + 1;
    way.push_back(folder.substr(0, end));
  }
  return way;
}

// Why `facts` let someone other than an administrator change `path` by a
// right of `mask`, nothing when they do not.
std::optional<std::wstring> outsider(const std::wstring& path, const FolderFacts& facts,
                                     unsigned long mask,
                                     const std::vector<std::wstring>& administrators) {
  auto administrator = [&](const std::wstring& sid) {
    return std::find(administrators.begin(), administrators.end(), sid) != administrators.end();
  };
  if (!facts.readable) return L"the owner and access list of " + path + L" cannot be read";
  // The owner may always rewrite the access list.
  if (!administrator(facts.owner)) {
    return path + L" is owned by " + facts.owner + L", who is no administrator";
  }
  if (!facts.has_dacl) return path + L" has no access list, so anyone may change it";
  for (const AccessEntry& entry : facts.dacl) {
    if (entry.denies || entry.inherit_only || (entry.mask & mask) == 0) continue;
    if (!administrator(entry.sid)) return entry.sid + L" may change " + path;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::wstring> administrator_sids() {
  return {L"S-1-5-32-544", L"S-1-5-18",
          L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};
}

std::optional<std::wstring> distrust(const std::wstring& folder, const FolderLookUp& look_up,
                                     const std::vector<std::wstring>& administrators) {
  std::vector<std::pair<std::wstring, FolderFacts>> existing;
  for (const std::wstring& path : way_down(folder)) {
    auto facts = look_up(path);
    if (!facts) break;
    if (facts->link) return path + L" is a junction or link";
    existing.emplace_back(path, std::move(*facts));
  }
  if (existing.empty()) return L"the drive or share of " + folder + L" is not there";
  for (std::size_t i = 0; i + 1 < existing.size(); ++i) {
    if (auto why =
            outsider(existing[i].first, existing[i].second, rights::kReplace, administrators)) {
      return why;
    }
  }
  const auto& [deepest, facts] = existing.back();
  auto why = outsider(deepest, facts, rights::kChange, administrators);
  if (why && deepest != folder) *why += L", where the install would create " + folder;
  return why;
}

}  // namespace orvanel::install
