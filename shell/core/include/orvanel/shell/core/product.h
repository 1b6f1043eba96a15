#pragma once

// What the effect says about itself to hosts and users.

#include <string>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

inline constexpr const char* kProductName = "Orvanel";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionBugfix = 2;
inline constexpr const char* kDescription =
    "Replaces some faces in a video with others while maintaining consistency";

// "0.2.2", built from the numbers.
inline std::string version_text() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionBugfix);
}

}  // namespace orvanel::shell
