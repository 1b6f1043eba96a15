/*
 * Checks that request ids have the version 4 UUID layout, carry 122 free bits and do not repeat,
 * using fixed bits for the first two and freshly made ids for the last.
 */
#include "vtr/request_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "vtr/rest.h"

namespace {

using Words = std::array<std::uint32_t, 4>;

bool has_uuid4_layout(const std::string& id) {
  static const std::regex layout(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, layout);
}

TEST(RequestId, TheExtremesOfTheBitsKeepTheLayout) {
  // Even with no bit set, the version digit is 4 and the variant digit 8; with all set they are 4
  // and b.
  EXPECT_EQ(VTR::request_id_from_bits({0, 0, 0, 0}), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(VTR::request_id_from_bits({~0u, ~0u, ~0u, ~0u}),
            "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

// An id drawn from fewer random bits (one 32-bit seed, say) would leave most
// of these flips without effect.
TEST(RequestId, EachOf122BitsChangesTheIdOnItsOwn) {
  const Words base{0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};
  const std::string base_id = VTR::request_id_from_bits(base);
  ASSERT_TRUE(has_uuid4_layout(base_id)) << base_id;
  std::set<std::string> flipped_ids;
  for (std::size_t bit = 0; bit < 128; ++bit) {
    Words words = base;
    // Bit 37, for example, is bit 5 of word 1.
    words[bit / 32] ^= 1u << (bit % 32);
    const std::string id = VTR::request_id_from_bits(words);
    EXPECT_TRUE(has_uuid4_layout(id)) << id;
    if (id != base_id) flipped_ids.insert(id);
  }
  // Version and variant fix 4 + 2 of the 128 bits. The set also proves that no two flips give the
  // same id.
  EXPECT_EQ(flipped_ids.size(), 122u);
}

TEST(RequestId, FreshIdsAreDistinctAndWellFormed) {
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = VTR::make_request_id();
    ASSERT_TRUE(has_uuid4_layout(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
}

}  // namespace
