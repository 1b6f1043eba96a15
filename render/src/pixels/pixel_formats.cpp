/*
 * Looks up how many bits each sample of a host pixel format holds. Format codes are packed from
 * four characters at compile time into a constant table, which the lookup scans from the front.
 * Compile-time checks tie several packed codes to the hosts' own constants, so a wrong byte order
 * stops the build.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "orvanel/render/pixel_conversion.h"

namespace orvanel::render {
namespace {

// A four-character code, its first character in the lowest byte.
constexpr std::int32_t code(const char (&text)[5]) {
  // Going through unsigned char keeps a negative char from spreading ones into the higher bytes,
  // and unsigned shifts avoid signed overflow in the top byte. "ae16" gives 0x36316561.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24);
}

// Letter case matters: "bgra" is 8 bits, "Bgra" 16 and "BGra" 32. Keep the size 51 in step with
// the rows: too small fails to compile, too large leaves zero entries at the end.
constexpr std::array<std::pair<std::int32_t, std::uint16_t>, 51> kBits = {{
    // 8 bits
    {code("bgra"), 8},
    {code("vuya"), 8},
    {code("argb"), 8},
    {code("prgb"), 8},
    {code("xrgb"), 8},
    {code("bgrp"), 8},
    {code("vuyp"), 8},
    {code("bgrx"), 8},
    {code("vuyx"), 8},
    {code("uyvy"), 8},
    {code("yuy2"), 8},
    {code("yuy3"), 8},
    {code("vup7"), 8},
    {code("uyv7"), 8},
    {code("vux7"), 8},
    {code("VUYA"), 8},
    // 10 bits
    {code("v210"), 10},
    {code("v211"), 10},
    {code("RGB1"), 10},
    // 12 bits: codes that begin with '@'
    {0x32515040, 12},
    {0x37515040, 12},
    {0x50515040, 12},
    // 16 bits
    {code("Bgra"), 16},
    {code("Vuya"), 16},
    {code("Argb"), 16},
    {code("Prgb"), 16},
    {code("Xrgb"), 16},
    {code("Bgrp"), 16},
    {code("Bgrx"), 16},
    {code("ae16"), 16},
    // 32 bits
    {code("BGra"), 32},
    {code("VUya"), 32},
    {code("ARgb"), 32},
    {code("PRgb"), 32},
    {code("XRgb"), 32},
    {code("BGrp"), 32},
    {code("VUyp"), 32},
    {code("BGrx"), 32},
    {code("VUyx"), 32},
    {code("UYvy"), 32},
    {code("ae32"), 32},
    {code("VUp7"), 32},
    {code("UYv7"), 32},
    {code("VUx7"), 32},
    {code("BGaL"), 32},
    {code("BGpL"), 32},
    {code("BGxL"), 32},
    {code("ARgL"), 32},
    {code("PRgL"), 32},
    {code("XRgL"), 32},
    {code("vUYa"), 32},
}};

static_assert(code("argb") == PF_PixelFormat_ARGB32 && code("ae16") == PF_PixelFormat_ARGB64 &&
              code("ae32") == PF_PixelFormat_ARGB128 &&
              code("Argb") == PrPixelFormat_ARGB_4444_16u &&
              code("ARgb") == PrPixelFormat_ARGB_4444_32f &&
              code("bgra") == PrPixelFormat_BGRA_4444_8u &&
              code("BGra") == PrPixelFormat_BGRA_4444_32f);

}  // namespace

// Returns 0 for a code that is not in the table, so 0 means unknown and not a depth.
std::uint16_t bits_for_format(std::int32_t pixel_format) {
  const auto* found = std::find_if(kBits.begin(), kBits.end(),
                                   [&](const auto& entry) { return entry.first == pixel_format; });
  return found == kBits.end() ? 0 : found->second;
}

}  // namespace orvanel::render
