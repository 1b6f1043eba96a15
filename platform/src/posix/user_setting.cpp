/*
 * Reads a setting, named by a backslash-separated key path and a value name, from a small file
 * under the user's configuration folder. setting_folder turns the key into a folder path;
 * read_user_setting opens that folder, then the value's file relative to it, and returns the first
 * line. The status separates a folder that could not be named or opened from a value that could
 * not be read.
 */
#include "orvanel/platform/user_setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <vector>

#include "orvanel/platform/environment.h"
#include "orvanel/platform/unique_fd.h"

namespace orvanel::platform {
namespace {

std::vector<std::string_view> split_key(std::string_view key_path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = key_path.find('\\', start);
    // An npos count takes the rest of the text. Empty parts are kept, so a doubled or trailing
    // backslash yields an empty name, which setting_folder refuses; an empty key yields one empty
    // part.
    parts.push_back(key_path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A single name inside a folder: it must not climb out of it or into another.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string configuration_home() {
  if (auto xdg = get_env_nonempty("XDG_CONFIG_HOME")) return *xdg;
  if (auto home = get_env_nonempty("HOME")) return *home + "/.config";
  return {};
}

// Reads at most `limit` bytes; false on a read error.
bool read_at_most(int fd, std::string& out, std::size_t limit) {
  std::array<char, max_setting_bytes> chunk{};
  while (out.size() < limit) {
    const std::size_t wanted = std::min(chunk.size(), limit - out.size());
    const ssize_t got = ::read(fd, chunk.data(), wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

std::string setting_folder(std::string_view key_path) {
  std::string home = configuration_home();
  if (home.empty()) return {};
  std::vector<std::string_view> parts = split_key(key_path);
  // HKEY_CURRENT_USER\Software is the configuration home itself.
  if (parts.size() > 1 && equals_ignoring_case(parts.front(), "Software")) {
    // Software\App becomes ~/.config/App when HOME decides; a lone Software stays an ordinary
    // folder name.
    parts.erase(parts.begin());
  }
  std::string folder = std::move(home);
  for (std::string_view part : parts) {
    if (!is_plain_name(part)) return {};
    folder += '/';
    folder += part;
  }
  return folder;
}

UserSetting read_user_setting(std::string_view key_path, std::string_view value_name) {
  const std::string folder_path = setting_folder(key_path);
  if (folder_path.empty()) return {SettingStatus::key_unavailable, {}};
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {SettingStatus::key_unavailable, {}};

  if (!is_plain_name(value_name)) return {SettingStatus::value_unavailable, {}};
  // openat needs a terminated string, which a string_view does not promise.
  const std::string name(value_name);
  // O_NONBLOCK keeps a FIFO in the folder from blocking the caller; only a
  // regular file is taken as a value.
  UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return {SettingStatus::value_unavailable, {}};
  struct stat info {};
  // The check is made on the open descriptor, so it describes the very file that is read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {SettingStatus::value_unavailable, {}};
  }

  std::string content;
  if (!read_at_most(file.get(), content, max_setting_bytes)) {
    return {SettingStatus::value_unavailable, {}};
  }
  // Reading stops at the limit, so a full buffer cannot be told from a longer file; both are
  // refused rather than cut.
  if (content.size() >= max_setting_bytes) return {SettingStatus::value_unavailable, {}};

  // The explicit length keeps the NUL in the search set. "dark\r\nold" gives "dark".
  const std::size_t end = content.find_first_of(std::string_view("\n\r\0", 3));
  if (end != std::string::npos) content.resize(end);
  return {SettingStatus::found, std::move(content)};
}

}  // namespace orvanel::platform
