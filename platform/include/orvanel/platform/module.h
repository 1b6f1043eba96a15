#pragma once

// Shared libraries that a host program loads, as the effect module is: their
// resources read before any of their code runs, then an exported function
// looked up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanel::platform {

// Windows modules carry resources (the PiPL of an effect among them); ELF
// shared objects have nothing of the kind.
#ifdef _WIN32
inline constexpr bool kModulesCarryResources = true;
#else
inline constexpr bool kModulesCarryResources = false;
#endif

// The bytes of one resource of a module file, found by its type, numeric id
// and language, with the file mapped as data: none of its code runs.
// std::runtime_error with the reason when the module cannot be opened or has
// no such resource, and always on a system whose modules carry none.
std::vector<std::uint8_t> read_module_resource(const std::filesystem::path& module,
                                               const std::string& type, int id, int language);

struct ModuleFunction {
  bool loaded = false;      // the module itself could be loaded
  std::string failure;      // why it could not, in the system's words
  void* address = nullptr;  // null when not loaded or not exported
};

// Loads the module from its absolute path, so that no search order can pick
// another file, and looks up the exported function `name`. A loaded module
// stays loaded for the life of the process: threads it started may outlive
// the last call into it.
ModuleFunction load_module_function(const std::filesystem::path& module, const std::string& name);

}  // namespace orvanel::platform
