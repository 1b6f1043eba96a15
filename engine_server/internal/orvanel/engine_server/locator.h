#pragma once

#include <string>

// Where the engine is installed and where the launcher keeps its log. Every
// location is derived afresh on each call from one per-user setting; nothing
// is cached. Diagnostics go to standard output as "[VTR] " lines.
namespace orvanel::engine_server {

// The per-user setting that names the install root ("Software\\DRVO"), and
// its default ("C:\\Program Files\\DRVO"; "/opt/DRVO" elsewhere).
std::string install_key();
inline constexpr const char* install_value_name = "InstallPath";
std::string default_install_root();
#ifdef _WIN32
// What the root ends with and the engine's folders begin with.
inline constexpr char root_separator = '\\';
#else
inline constexpr char root_separator = '/';
#endif

// The setting's text, or the default install root when the key or the value
// cannot be read (whatever key or value was asked for).
std::string read_registry_string(const std::string& sub_key, const std::string& value_name);

// The install root with a trailing separator ("\\" on Windows, "/" elsewhere;
// an empty setting stays empty).
std::string get_install_root();

// Install root + separator + "VANTIR" (so the separator is doubled after the
// root); reported when missing, returned anyway.
std::string get_engine_folder();

// Install root + separator + "RenderEngine/VANTIR Server.exe"; reported when missing,
// returned anyway.
std::string get_server_executable();

// Where a user temp folder lies: the temporary folder, which other users
// share, and below it the folders that belong to this user alone.
struct UserTempLocation {
  std::string base;   // the temporary folder, with a trailing "/"
  std::string chain;  // the vendor's folder ("DRVO"), then "/" + sub_folder
  std::string path;   // base + "DRVO/" + sub_folder, as the launcher prints it
};
UserTempLocation user_temp_location(const std::string& sub_folder);

// The temporary folder + "DRVO/" + sub_folder (when not empty), created when
// missing: the temporary folder with its parents as usual, the folders of the
// chain mode 0700. Raises std::filesystem::filesystem_error when the folder
// cannot be tested or created. A level that is in the way (a link, or a
// folder of another user) is left as it is and the path returned: files are
// only ever made in it through the private-folder calls, which refuse it.
std::string get_user_temp_folder(const std::string& sub_folder);
std::string get_user_temp_folder(const UserTempLocation& location);

}  // namespace orvanel::engine_server
