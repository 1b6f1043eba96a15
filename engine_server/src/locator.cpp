/*
 * Works out where the engine is installed and where its temporary files go. The install root comes
 * from a stored user setting or, when that can't be read, from a per-platform default, and the
 * engine folder and server executable are built on it. No result is kept here, so each call asks
 * for the setting again. A missing install path is only reported on the console and still
 * returned, whereas a temporary folder is created on demand.
 */
#include "orvanel/engine_server/locator.h"

#include <filesystem>
#include <system_error>

#include "orvanel/diagnostics/console.h"
#include "orvanel/platform/environment.h"
#include "orvanel/platform/private_folder.h"
#include "orvanel/platform/user_setting.h"
#include "orvanel/platform/vendor_folder.h"

namespace orvanel::engine_server {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text; std::filesystem would read a narrow string in the
// system's code page on Windows.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Absence (also of a parent) is an answer; any other failure of the test is
// an error that leaves the locator.
bool path_exists(const std::string& path) {
  // The error_code overload doesn't throw: a path that isn't there yields false with no error set,
  // so the check below sees only real failures such as denied access.
  std::error_code error;
  const bool exists = fs::exists(utf8_path(path), error);
  if (error) throw fs::filesystem_error("exists", utf8_path(path), error);
  return exists;
}

std::string reported_if_missing(std::string path) {
  if (!path_exists(path)) diagnostics::vtr_console_line("path not found: " + path);
  return path;
}

}  // namespace

std::string install_key() {
  return "Software\\" + std::string(platform::kVendorFolder);
}

std::string default_install_root() {
#ifdef _WIN32
  return "C:\\Program Files\\" + std::string(platform::kVendorFolder);
#else
  return "/opt/" + std::string(platform::kVendorFolder);
#endif
}

// Returns stored text unchanged, even when it is empty. The default install root stands in only
// when the key or the value can't be read, whichever value was asked for.
std::string read_registry_string(const std::string& sub_key, const std::string& value_name) {
  const platform::UserSetting setting = platform::read_user_setting(sub_key, value_name);
  switch (setting.status) {
    case platform::SettingStatus::found:
      return setting.text;
    case platform::SettingStatus::key_unavailable:
      diagnostics::vtr_console_line("Could not open registry key: " + sub_key +
                                    ". Using the default path: " + default_install_root());
      break;
    case platform::SettingStatus::value_unavailable:
      diagnostics::vtr_console_line("Could not read registry value: " + value_name +
                                    ". Using the default path: " + default_install_root());
      break;
  }
  return default_install_root();
}

std::string get_install_root() {
  std::string root = read_registry_string(install_key(), install_value_name);
  // back() on an empty string is undefined, so the empty test has to come first.
  if (!root.empty() && root.back() != root_separator) root += root_separator;
  return root;
}

std::string get_engine_folder() {
  return reported_if_missing(get_install_root() + root_separator + "VANTIR");
}

std::string get_server_executable() {
  return reported_if_missing(get_install_root() + root_separator + "RenderEngine" +
                             "/VANTIR Server.exe");
}

// With base "/tmp/" and sub_folder "cache", path is "/tmp/", the vendor folder and "/cache", while
// chain is the same without the base. Nothing is inserted between base and chain, so base must
// bring its own trailing separator.
UserTempLocation user_temp_location(const std::string& sub_folder) {
  // The temporary folder of this platform always names a folder, so the
  // "UserTemp path did not work" case of a failed query cannot arise here.
  UserTempLocation location;
  location.base = platform::temp_folder();
  location.chain = platform::kVendorFolder;
  location.path = location.base + location.chain + "/";
  if (!sub_folder.empty()) {
    location.chain += "/" + sub_folder;
    location.path += sub_folder;
  }
  return location;
}

std::string get_user_temp_folder(const UserTempLocation& location) {
  if (!path_exists(location.path)) {
    const platform::PrivateFolderStatus made =
        platform::make_private_folders(location.base, location.chain);
    // A refusal doesn't throw: the caller still gets the path, so a returned path is no proof that
    // the folder exists.
    if (made.error != 0 && !made.refused) {
      throw fs::filesystem_error("create_directories", utf8_path(location.path),
                                 std::error_code(made.error, std::generic_category()));
    }
  }
  return location.path;
}

std::string get_user_temp_folder(const std::string& sub_folder) {
  return get_user_temp_folder(user_temp_location(sub_folder));
}

}  // namespace orvanel::engine_server
