#pragma once

// Finding, loading and identifying the effect module as a host does: the
// PiPL beside it names the entry point.

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "orvanel/host/pipl_reader.h"
#include "orvanel/host_interface/effect_api.h"

namespace orvanel::cli {

struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct PiplError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LoadedModule {
  std::filesystem::path path;
  host::PiplInfo pipl;
  PF_EffectMainFunc entry_point = nullptr;
};

// The module beside this program (its folder, ../shell, ../lib/orvanel), or
// `chosen`. ModuleError when there is none.
std::filesystem::path find_module(const std::optional<std::filesystem::path>& chosen);

// Reads the PiPL (PiplError) and loads the module and its entry point
// (ModuleError). The module stays loaded for the life of the process: the
// effect's worker threads may outlive the last command.
LoadedModule load_module(const std::filesystem::path& module);

}  // namespace orvanel::cli
