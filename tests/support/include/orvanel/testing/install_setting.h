#pragma once

#include <optional>
#include <string>

#include "orvanel/testing/scoped_env.h"

namespace orvanel::testing {

// Points the per-user "InstallPath" setting at `root` while it lives: the
// registry value under HKEY_CURRENT_USER\Software\DRVO on Windows (the value
// it had comes back afterwards), the setting file below a private
// XDG_CONFIG_HOME in `config_home` elsewhere. On Windows the registry is one
// for the whole Wine prefix: tests that use this must not run in parallel.
class ScopedInstallPath {
 public:
  ScopedInstallPath(const std::string& config_home, const std::string& root);
  ~ScopedInstallPath();
  ScopedInstallPath(const ScopedInstallPath&) = delete;
  ScopedInstallPath& operator=(const ScopedInstallPath&) = delete;

 private:
#ifdef _WIN32
  std::optional<std::wstring> previous_;
#else
  ScopedEnv config_;
#endif
};

}  // namespace orvanel::testing
