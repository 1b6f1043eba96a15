#pragma once

// Reading a plug-in's PiPL resource, as a host does before it loads the code.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::host {

struct PiplInfo {
  std::uint32_t kind = 0;  // 'eFKT' for an effect
  std::string name;
  std::string category;
  std::string entry_point;  // the x86-64 entry point ('8664')
  std::string match_name;
  std::string support_url;
  std::uint16_t pipl_version_major = 0, pipl_version_minor = 0;
  std::uint16_t api_version_major = 0, api_version_minor = 0;
  std::uint32_t version = 0;
  std::uint32_t info_flags = 0;
  std::uint32_t out_flags = 0;
  std::uint32_t out_flags2 = 0;
  std::uint32_t ae_flags = 0;
  // Every property's data as stored (padding included), by its key.
  std::map<std::string, std::vector<std::uint8_t>> properties;
};

// Parses the resource's bytes; std::runtime_error with the reason when they
// are not a PiPL this host understands.
PiplInfo parse_pipl(const std::vector<std::uint8_t>& bytes);
PiplInfo read_pipl_file(const std::filesystem::path& file);

// The differences between the PiPL and what global set-up declared, one
// sentence each; empty when they agree.
std::vector<std::string> pipl_mismatches(const PiplInfo& pipl, const PF_OutData& setup);

// A four-character code from its 32-bit value, highest byte first.
std::string four_cc_text(std::uint32_t code);

}  // namespace orvanel::host
