/*
 * Gets two things out of a module file: the bytes of one resource, or the address of one exported
 * function. The resource path maps the file as data, copies the bytes and unmaps it, throwing on
 * failure. The function path loads the module for execution and reports a failed load in its
 * result instead.
 */
#include "orvanel/platform/module.h"

#include <windows.h>

#include <stdexcept>

#include "wide_text.h"

namespace orvanel::platform {
namespace {

std::string error_text(DWORD error) {
  return "Windows error " + std::to_string(error);
}

class DataModule {
 public:
  explicit DataModule(const std::filesystem::path& file)
      : handle_(::LoadLibraryExW(file.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  // Copying would free the same module handle twice.
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  ~DataModule() {
    if (handle_ != nullptr) ::FreeLibrary(handle_);
  }
  HMODULE get() const { return handle_; }

 private:
  HMODULE handle_;
};

}  // namespace

std::vector<std::uint8_t> read_module_resource(const std::filesystem::path& module,
                                               const std::string& type, int id, int language) {
  const DataModule data(module);
  if (data.get() == nullptr) {
    throw std::runtime_error("cannot open the module's resources: " + error_text(::GetLastError()));
  }
  const auto wide_type = win::to_wide(type);
  if (!wide_type) throw std::invalid_argument("resource type is not UTF-8");
  HRSRC found =
      ::FindResourceExW(data.get(), wide_type->c_str(), MAKEINTRESOURCEW(static_cast<WORD>(id)),
                        static_cast<WORD>(language));
  if (found == nullptr) {
    throw std::runtime_error("no " + type + " resource " + std::to_string(id) + " in language " +
                             std::to_string(language) + ": " + error_text(::GetLastError()));
  }
  const DWORD size = ::SizeofResource(data.get(), found);
  HGLOBAL loaded = ::LoadResource(data.get(), found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    throw std::runtime_error("cannot load the " + type +
                             " resource: " + error_text(::GetLastError()));
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  // The resource memory belongs to the mapping, so it is copied before the destructor of data
  // releases it.
  return std::vector<std::uint8_t>(first, first + size);
}

ModuleFunction load_module_function(const std::filesystem::path& module, const std::string& name) {
  ModuleFunction result;
  // LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path; the module's own folder is then searched
  // for the libraries it depends on.
  const std::filesystem::path absolute = std::filesystem::absolute(module);
  HMODULE handle = ::LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) {
    result.failure = error_text(::GetLastError());
    return result;
  }
  result.loaded = true;
  // The module stays loaded on return, so the address remains valid. A name it does not export
  // gives loaded true with a null address, and failure is not set.
  result.address = reinterpret_cast<void*>(::GetProcAddress(handle, name.c_str()));
  return result;
}

}  // namespace orvanel::platform
