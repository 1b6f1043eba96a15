#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VTR::detail {

// Float samples travel as little-endian IEEE singles. On little-endian
// machines that is the memory layout already, so whole blocks are copied.
inline void copy_le_floats(float* dst, const void* src, std::size_t count) {
  if (count == 0) return;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, src, count * sizeof(float));
  } else {
    const auto* in = static_cast<const unsigned char*>(src);
    for (std::size_t i = 0; i < count; ++i, in += 4) {
      const std::uint32_t bits = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 |
                                 std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
      std::memcpy(dst + i, &bits, sizeof bits);
    }
  }
}

}  // namespace VTR::detail
