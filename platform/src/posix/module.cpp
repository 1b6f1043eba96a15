/*
 * Looks up functions in shared objects with dlopen and dlsym; a request for a resource always
 * throws.
 */
#include "orvanel/platform/module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace orvanel::platform {

std::vector<std::uint8_t> read_module_resource(const std::filesystem::path& module,
                                               const std::string& type, int, int) {
  throw std::runtime_error("no " + type + " resource in " + module.string() +
                           ": shared objects of this system carry no resources");
}

ModuleFunction load_module_function(const std::filesystem::path& module, const std::string& name) {
  ModuleFunction result;
  // A path without a slash would make dlopen search the library path.
  const std::filesystem::path absolute = std::filesystem::absolute(module);
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    result.failure = reason ? reason : "unknown";
    return result;
  }
  result.loaded = true;
  // Null when the name is missing, though loaded stays true and failure is not set. The handle is
  // never closed, which keeps the address valid.
  result.address = dlsym(handle, name.c_str());
  return result;
}

}  // namespace orvanel::platform
