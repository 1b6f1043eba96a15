#pragma once

// The PiPL resource: the property list a host reads from the plug-in file
// before it loads the code (kind, names, entry points, version, flags).

#include <cstdint>
#include <string>
#include <vector>

namespace orvanel::shell {

// Resource type, id and language of the PiPL on Windows.
inline constexpr const char* kPiplResourceType = "PIPL";
inline constexpr int kPiplResourceId = 16000;
inline constexpr int kPiplResourceLanguage = 1033;

// The resource's bytes, little-endian, with `support_url` as its eURL.
std::vector<std::uint8_t> build_pipl(const std::string& support_url);

}  // namespace orvanel::shell
