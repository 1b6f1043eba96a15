/*
 * Checks bits_for_format against a table of four-character pixel format codes grouped by expected
 * bits per channel, then against codes it must not know, for which it returns 0. The code helper
 * turns the readable text into the packed integer the function takes, and two fixed values pin
 * down its byte order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orvanel/render/pixel_conversion.h"

namespace orvanel::render {
namespace {

// The first character lands in the lowest byte. The step through uint8_t keeps a character above
// 0x7F from being sign-extended over the other bytes. The text must have four characters.
std::int32_t code(const std::string& text) {
  return static_cast<std::int32_t>(
      std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
      std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24);
}

TEST(BitsForFormat, KnowsTheFiftyOneCodesAndNothingElse) {
  const struct {
    std::uint16_t bits;
    std::vector<std::string> codes;
  } groups[] = {
      {8,
       {"bgra", "vuya", "argb", "prgb", "xrgb", "bgrp", "vuyp", "bgrx", "vuyx", "uyvy", "yuy2",
        "yuy3", "vup7", "uyv7", "vux7", "VUYA"}},
      {10, {"v210", "v211", "RGB1"}},
      {12, {"@PQ2", "@PQ7", "@PQP"}},
      {16, {"Bgra", "Vuya", "Argb", "Prgb", "Xrgb", "Bgrp", "Bgrx", "ae16"}},
      {32, {"BGra", "VUya", "ARgb", "PRgb", "XRgb", "BGrp", "VUyp", "BGrx", "VUyx", "UYvy", "ae32",
            "VUp7", "UYv7", "VUx7", "BGaL", "BGpL", "BGxL", "ARgL", "PRgL", "XRgL", "vUYa"}},
  };
  std::size_t total = 0;
  for (const auto& group : groups) {
    for (const auto& text : group.codes) {
      EXPECT_EQ(bits_for_format(code(text)), group.bits) << text;
      ++total;
    }
  }
  // 16 + 3 + 3 + 8 + 21 rows; a row lost from the table would otherwise go unnoticed.
  EXPECT_EQ(total, 51u);
  EXPECT_EQ(code("@PQ2"), 0x32515040);
  EXPECT_EQ(code("v210"), 0x30313276);

  // Near misses: other case, other order, the invalid marker, zero.
  for (const char* text : {"badf", "BGRA", "ARGB", "rgba", "ae08", "ae33", "RGB2", "v212"}) {
    EXPECT_EQ(bits_for_format(code(text)), 0) << text;
  }
  EXPECT_EQ(bits_for_format(0), 0);
  EXPECT_EQ(bits_for_format(PF_PixelFormat_INVALID), 0);
}

}  // namespace
}  // namespace orvanel::render
