#include "orvanel/cli/plugin_module.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "orvanel/platform/executable.h"
#include "orvanel/platform/module.h"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;

// The module's file name as the build made it (Orvanel.so, Orvanel.aex).
constexpr const char* kModuleName = ORVANEL_MODULE_FILE_NAME;

// Where a Windows host finds the PiPL among the module's resources.
constexpr const char* kPiplType = "PIPL";
constexpr int kPiplId = 16000;
constexpr int kPiplLanguage = 1033;  // US English

std::string shown(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path own_folder() {
  const std::string self = platform::executable_path();
  return fs::path(std::u8string(self.begin(), self.end())).parent_path();
}

// "../shell" with this system's separator, as the folders are named to the
// user.
std::string up_and_into(const std::string& folders) {
  std::string text = "../" + folders;
  for (char& c : text) {
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  }
  return text;
}

// The PiPL as the host reads it before any of the module's code is loaded:
// from the module's own resources where modules carry them, else from the
// .pipl file beside the module. `place` names it in messages.
host::PiplInfo read_pipl(const fs::path& module, std::string& place) {
  if (platform::kModulesCarryResources) {
    place = "of " + shown(module);
    return host::parse_pipl(
        platform::read_module_resource(fs::absolute(module), kPiplType, kPiplId, kPiplLanguage));
  }
  fs::path pipl_file = module;
  pipl_file.replace_extension(".pipl");
  place = shown(pipl_file);
  return host::read_pipl_file(pipl_file);
}

}  // namespace

fs::path find_module(const std::optional<fs::path>& chosen) {
  std::error_code error;
  if (chosen) {
    if (!fs::is_regular_file(*chosen, error)) {
      throw ModuleError("no effect module at " + shown(*chosen));
    }
    return *chosen;
  }
  const fs::path folder = own_folder();
  const fs::path candidates[] = {folder / kModuleName, folder / ".." / "shell" / kModuleName,
                                 folder / ".." / "lib" / "orvanel" / kModuleName};
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  throw ModuleError("no effect module " + std::string(kModuleName) + " beside " + shown(folder) +
                    " (looked in ., " + up_and_into("shell") + " and " +
                    up_and_into("lib/orvanel") + "); give one with --plugin");
}

LoadedModule load_module(const fs::path& module) {
  LoadedModule loaded;
  loaded.path = module;
  std::string place;
  try {
    loaded.pipl = read_pipl(module, place);
  } catch (const std::exception& e) {
    throw PiplError("cannot read the PiPL " + place + ": " + e.what());
  }
  if (loaded.pipl.entry_point.empty()) {
    throw PiplError("the PiPL " + place + " names no entry point");
  }
  const platform::ModuleFunction entry =
      platform::load_module_function(module, loaded.pipl.entry_point);
  if (!entry.loaded) throw ModuleError("cannot load " + shown(module) + ": " + entry.failure);
  if (entry.address == nullptr) {
    throw ModuleError(shown(module) + " has no entry point " + loaded.pipl.entry_point);
  }
  loaded.entry_point = reinterpret_cast<PF_EffectMainFunc>(entry.address);
  return loaded;
}

}  // namespace orvanel::cli
