#include "folder_choice.h"

#include <cwctype>

namespace orvanel::install {

std::optional<std::vector<unsigned long>> parse_version(const std::wstring& name) {
  std::vector<unsigned long> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find(L'.', start);
    const std::wstring part = name.substr(start, dot == std::wstring::npos ? dot : dot - start);
    if (part.empty() || part.size() > 9) return std::nullopt;
    unsigned long value = 0;
    for (const wchar_t c : part) {
      if (c < L'0' || c > L'9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - L'0');
    }
    numbers.push_back(value);
    if (dot == std::wstring::npos) return numbers;
    start = dot + 1;
  }
}

FolderText read_folder(const std::wstring& text) {
  std::wstring folder = text;
  // Registry strings written by hand or by scripts sometimes keep their
  // terminator or a stray blank at the end.
  while (!folder.empty() && (folder.back() == L'\0' || folder.back() == L' ')) folder.pop_back();
  if (folder.empty()) return {std::nullopt, L"is empty"};
  // Windows Installer's folder properties are limited to MAX_PATH; a longer
  // path could not be installed into anyway.
  if (folder.size() >= 260) return {std::nullopt, L"is longer than a folder path may be"};
  for (const wchar_t c : folder) {
    if (c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|' || c == L'*' || c == L'?') {
      return {std::nullopt, L"holds a character that no folder name may hold"};
    }
  }
  // Windows reads '/' as a backslash, so C:\x/..\Windows is C:\Windows: the
  // parts below are only what Windows sees when there is one separator.
  if (folder.find(L'/') != std::wstring::npos) {
    return {std::nullopt, L"holds a forward slash (folders are written with backslashes)"};
  }
  const bool drive =
      folder.size() >= 3 &&
      ((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) &&
      folder[1] == L':' && folder[2] == L'\\';
  const bool share = folder.size() > 2 && folder[0] == L'\\' && folder[1] == L'\\' &&
                     folder[2] != L'\\' && folder[2] != L'?' && folder[2] != L'.';
  if (!drive && !share) {
    return {std::nullopt,
            L"is no full path (a drive's X:\\... or a share's \\\\server\\share\\...)"};
  }
  // A colon anywhere but after the drive letter names a stream, not a folder.
  if (folder.find(L':', drive ? 2 : 0) != std::wstring::npos) {
    return {std::nullopt, L"names a stream, not a folder"};
  }
  // Windows climbs for "..", stays for ".", and trims a name's trailing dots
  // and blanks: any of these and the folder would be another than written.
  // An empty part (two backslashes inside) is no folder name either.
  if (folder.back() != L'\\') folder.push_back(L'\\');
  for (std::size_t start = drive ? 3 : 2; start < folder.size();) {
    const std::size_t end = folder.find(L'\\', start);
    if (end == start) return {std::nullopt, L"has an empty part (two backslashes in a row)"};
    if (folder[end - 1] == L'.' || folder[end - 1] == L' ') {
      return {std::nullopt, L"has a part that is \".\" or \"..\" or ends in a dot or blank"};
    }
    start = end + 1;
  }
  return {folder, {}};
}

std::optional<std::wstring> as_folder(const std::wstring& text) {
  return read_folder(text).folder;
}

std::optional<std::wstring> choose_common_plugin_folder(
    const std::vector<RecordedHost>& hosts,
    const std::function<bool(const std::wstring&)>& is_directory) {
  std::optional<std::vector<unsigned long>> best_version;
  std::optional<std::wstring> best_folder;
  for (const RecordedHost& host : hosts) {
    auto version = parse_version(host.version);
    if (!version) continue;
    auto folder = as_folder(host.common_plugin_folder);
    if (!folder || !is_directory(*folder)) continue;
    if (!best_version || *version > *best_version) {
      best_version = std::move(version);
      best_folder = std::move(folder);
    }
  }
  return best_folder;
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
  auto trimmed = [](const std::wstring& path) {
    return !path.empty() && path.back() == L'\\' ? path.size() - 1 : path.size();
  };
  const std::size_t length = trimmed(a);
  if (length != trimmed(b)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

std::vector<WayFolder> way_up(const std::wstring& folder,
                              const std::vector<std::wstring>& directories) {
  std::vector<WayFolder> way;
  auto path = as_folder(folder);
  if (!path) return way;
  // The root: "X:\" or "\\server\share\".
  std::size_t root = 3;
  if ((*path)[0] == L'\\') {
    const std::size_t server_end = path->find(L'\\', 2);
    const std::size_t share_end =
        server_end == std::wstring::npos ? std::wstring::npos : path->find(L'\\', server_end + 1);
    root = share_end == std::wstring::npos ? path->size() : share_end + 1;
  }
  std::wstring current = *path;
  for (const std::wstring& directory : directories) {
    if (current.size() <= root) break;
    way.push_back({directory, current});
    current.pop_back();
    current.erase(current.rfind(L'\\') + 1);
  }
  return way;
}

std::vector<WayFolder> owned_folders(const std::vector<WayFolder>& folders,
                                     const std::wstring& recorded,
                                     const std::function<bool(const std::wstring&)>& is_directory) {
  std::vector<std::wstring> earlier;
  for (std::size_t start = 0; start <= recorded.size();) {
    std::size_t end = recorded.find(L';', start);
    if (end == std::wstring::npos) end = recorded.size();
    if (end > start) earlier.push_back(recorded.substr(start, end - start));
    start = end + 1;
  }
  std::vector<WayFolder> owned;
  for (const WayFolder& folder : folders) {
    bool ours = !is_directory(folder.path);
    for (const std::wstring& path : earlier) ours = ours || same_folder(path, folder.path);
    if (ours) owned.push_back(folder);
  }
  return owned;
}

std::wstring join_paths(const std::vector<WayFolder>& folders) {
  std::wstring joined;
  for (const WayFolder& folder : folders) {
    if (!joined.empty()) joined += L';';
    joined += folder.path;
  }
  return joined;
}

}  // namespace orvanel::install
