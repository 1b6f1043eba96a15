#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace VTR {

// The identifier that make_request_id writes for 128 random bits: the
// version-4 UUID layout xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx in lower-case
// hex, y one of 8, 9, a, b. Bits are taken from the lowest of words[0]
// upwards; 122 of them show in the text, the last 6 are unused.
std::string request_id_from_bits(const std::array<std::uint32_t, 4>& words);

}  // namespace VTR
