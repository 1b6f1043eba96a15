#pragma once

#include <string_view>

namespace orvanel::platform {

// The vendor's folder name, shared by the plug-in and the engine it starts:
// the per-user setting key (Software\DRVO), the default install root, the
// plug-in's log folder and the engine's folder in the temporary folder all
// carry it.
inline constexpr std::string_view kVendorFolder = "DRVO";

}  // namespace orvanel::platform
