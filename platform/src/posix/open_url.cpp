/*
 * Opens an address by finding xdg-open on PATH and starting it detached, with its output
 * discarded.
 */
#include "orvanel/platform/open_url.h"

#include <unistd.h>

#include <sstream>

#include "orvanel/platform/environment.h"
#include "orvanel/platform/process.h"

namespace orvanel::platform {
namespace {

std::string find_on_path(const std::string& program) {
  std::istringstream path(get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  for (std::string folder; std::getline(path, folder, ':');) {
    // An empty PATH entry traditionally means the current folder; it is skipped here.
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

bool open_url(const std::string& address) {
  const std::string opener = find_on_path("xdg-open");
  if (opener.empty()) return false;
  // True means only that the opener was started, not that it could show the address.
  return start_detached_process({opener, address}, "/", -1).started;
}

}  // namespace orvanel::platform
