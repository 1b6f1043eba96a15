/*
 * Finds the effect module on Linux and loads it into a LoadedModule with a callable entry point.
 * find_module settles the path, and load_module first reads the PiPL from a file beside the
 * module, because the PiPL names the symbol that dlsym looks up. Failures come out as ModuleError,
 * or as PiplError when the PiPL is the cause.
 */
#include "plugin_module.h"

#include <dlfcn.h>

#include <system_error>

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = "Orvanel.so";

fs::path own_folder() {
  std::error_code error;
  // If the link cannot be read the result is empty, which makes the candidates in find_module
  // relative to the current directory.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : self.parent_path();
}

}  // namespace

fs::path find_module(const std::optional<fs::path>& chosen) {
  std::error_code error;
  if (chosen) {
    if (!fs::is_regular_file(*chosen, error)) {
      throw ModuleError("no effect module at " + chosen->string());
    }
    return *chosen;
  }
  const fs::path folder = own_folder();
  const fs::path candidates[] = {folder / kModuleName, folder / ".." / "shell" / kModuleName,
                                 folder / ".." / "lib" / "orvanel" / kModuleName};
  // The first candidate that exists wins. With the error code overload a missing file is just
  // false, not an exception.
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  throw ModuleError("no effect module " + std::string(kModuleName) + " beside " + folder.string() +
                    " (looked in ., ../shell and ../lib/orvanel); give one with --plugin");
}

LoadedModule load_module(const fs::path& module) {
  LoadedModule loaded;
  loaded.path = module;
  fs::path pipl_file = module;
  pipl_file.replace_extension(".pipl");
  try {
    loaded.pipl = host::read_pipl_file(pipl_file);
  } catch (const std::exception& e) {
    throw PiplError("cannot read the PiPL " + pipl_file.string() + ": " + e.what());
  }
  if (loaded.pipl.entry_point.empty()) {
    throw PiplError("the PiPL " + pipl_file.string() + " names no entry point");
  }
  // A path without a slash would make dlopen search the library path.
  const fs::path absolute = fs::absolute(module);
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a render. The handle
  // is not closed on success, so entry_point stays valid until the process ends.
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw ModuleError("cannot load " + module.string() + ": " + (reason ? reason : "unknown"));
  }
  void* symbol = dlsym(handle, loaded.pipl.entry_point.c_str());
  if (symbol == nullptr) {
    throw ModuleError(module.string() + " has no entry point " + loaded.pipl.entry_point);
  }
  loaded.entry_point = reinterpret_cast<PF_EffectMainFunc>(symbol);
  return loaded;
}

}  // namespace orvanel::cli
