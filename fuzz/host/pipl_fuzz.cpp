// Feeds arbitrary bytes to the substitute host's PiPL reader, which reads a
// file that lies beside a plug-in module: whatever the bytes, it either
// describes them or refuses them with std::runtime_error. What it describes
// must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "orvanel/host/pipl_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  orvanel::host::PiplInfo info;
  try {
    info = orvanel::host::parse_pipl(bytes);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (info.kind != 0x65464B54) std::abort();
  std::size_t stored = 10;  // the header
  for (const auto& [key, value] : info.properties) {
    if (key.size() != 4 || value.size() % 4 != 0) std::abort();
    stored += 16 + value.size();
  }
  // Keys may repeat (the last one counts), so the file holds at least this.
  if (stored > size) std::abort();
  if (info.name.size() >= info.properties.at("name").size()) std::abort();
  if (info.entry_point.size() >= info.properties.at("8664").size()) std::abort();
  PF_OutData setup{};
  setup.my_version = info.version;
  setup.out_flags = static_cast<PF_OutFlags>(info.out_flags);
  setup.out_flags2 = static_cast<PF_OutFlags2>(info.out_flags2);
  if (!orvanel::host::pipl_mismatches(info, setup).empty()) std::abort();
  return 0;
}
