// Finding, identifying and loading Orvanel.aex as the Windows hosts do: the
// PiPL comes from the module's own resources (type "PIPL", id 16000, US
// English), read before any of the module's code is loaded.

#include <windows.h>

#include <system_error>
#include <vector>

#include "orvanel/platform/executable.h"
#include "plugin_module.h"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kModuleName = L"Orvanel.aex";
constexpr WORD kPiplId = 16000;
constexpr WORD kPiplLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

// Gives a path as UTF-8 for messages. path::string() would convert to the ANSI code page and can
// fail on a name that has no form there.
std::string shown(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string error_text(DWORD error) {
  return "Windows error " + std::to_string(error);
}

// Maps a module as data for the lifetime of the object: DllMain does not run and imports are not
// resolved. get() is null when the file could not be opened, so callers test it before use.
class DataModule {
 public:
  explicit DataModule(const fs::path& file)
      : handle_(::LoadLibraryExW(file.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  ~DataModule() {
    if (handle_ != nullptr) ::FreeLibrary(handle_);
  }
  HMODULE get() const { return handle_; }

 private:
  HMODULE handle_;
};

// Copies the resource out, because the bytes from LockResource belong to the mapping and go away
// when data is destroyed at the end of the function. A runtime_error thrown here becomes a
// PiplError in load_module.
std::vector<std::uint8_t> pipl_resource(const fs::path& module) {
  const DataModule data(module);
  if (data.get() == nullptr) {
    throw std::runtime_error("cannot open the module's resources: " + error_text(::GetLastError()));
  }
  HRSRC found = ::FindResourceExW(data.get(), L"PIPL", MAKEINTRESOURCEW(kPiplId), kPiplLanguage);
  if (found == nullptr) {
    throw std::runtime_error("no PIPL resource 16000 in language 1033: " +
                             error_text(::GetLastError()));
  }
  const DWORD size = ::SizeofResource(data.get(), found);
  HGLOBAL loaded = ::LoadResource(data.get(), found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    throw std::runtime_error("cannot load the PIPL resource: " + error_text(::GetLastError()));
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  return std::vector<std::uint8_t>(first, first + size);
}

}  // namespace

// A path given by the caller is either taken or refused; there is no falling back to the
// candidates.
fs::path find_module(const std::optional<fs::path>& chosen) {
  std::error_code error;
  if (chosen) {
    if (!fs::is_regular_file(*chosen, error)) {
      throw ModuleError("no effect module at " + shown(*chosen));
    }
    return *chosen;
  }
  const std::string self = platform::executable_path();
  // Going through u8string makes the path read as UTF-8; a plain std::string would be taken in the
  // ANSI code page.
  const fs::path folder = fs::path(std::u8string(self.begin(), self.end())).parent_path();
  const fs::path candidates[] = {folder / kModuleName, folder / ".." / "shell" / kModuleName,
                                 folder / ".." / "lib" / "orvanel" / kModuleName};
  // The first match wins, and lexically_normal() folds the dots: bin\..\shell\Orvanel.aex becomes
  // shell\Orvanel.aex.
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  throw ModuleError("no effect module Orvanel.aex beside " + shown(folder) +
                    " (looked in ., ..\\shell and ..\\lib\\orvanel); give one with --plugin");
}

// The PiPL comes first, since it holds the name of the entry point to look up. One absolute path
// serves both the resource read and the load, so both concern the same file.
LoadedModule load_module(const fs::path& module) {
  LoadedModule loaded;
  loaded.path = module;
  const fs::path absolute = fs::absolute(module);
  try {
    loaded.pipl = host::parse_pipl(pipl_resource(absolute));
  } catch (const std::exception& e) {
    throw PiplError("cannot read the PiPL of " + shown(module) + ": " + e.what());
  }
  if (loaded.pipl.entry_point.empty()) {
    throw PiplError("the PiPL of " + shown(module) + " names no entry point");
  }
  // A full path, so that no search order can pick another file.
  HMODULE handle = ::LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) {
    throw ModuleError("cannot load " + shown(module) + ": " + error_text(::GetLastError()));
  }
  FARPROC symbol = ::GetProcAddress(handle, loaded.pipl.entry_point.c_str());
  if (symbol == nullptr) {
    throw ModuleError(shown(module) + " has no entry point " + loaded.pipl.entry_point);
  }
  // FARPROC has a different signature from the entry point, so the cast goes by void*. The module
  // handle is not freed, which keeps this address valid after the return.
  loaded.entry_point = reinterpret_cast<PF_EffectMainFunc>(reinterpret_cast<void*>(symbol));
  return loaded;
}

}  // namespace orvanel::cli
