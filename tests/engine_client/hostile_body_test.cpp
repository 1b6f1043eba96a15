#include <gtest/gtest.h>

#include "memory_probe.h"
#include "test_util.h"
#include "vtr/image.h"
#include "vtr/repr.h"
#include "vtr/wire.h"

namespace {

using VTR::Value;
using vtr_test::decoded;
using vtr_test::unhex;

std::string repeated(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Bodies a faulty or hostile engine could send. Each must fail as a parse
// error before anything is allocated for what it merely declares.
TEST(HostileBody, FailsWithTheLibraryText) {
  struct Case {
    const char* name;
    std::string body;
    const char* what;
  };
  const Case cases[] = {
      // Without limits the parser would reserve 2^32-1 objects (64 GiB) at once.
      {"array 32 of 2^32-1 elements", unhex("dd ff ff ff ff"), "array size overflow"},
      {"map 32 of 2^32-1 entries", unhex("df ff ff ff ff"), "map size overflow"},
      {"array 16 larger than the body", unhex("dc ff ff 01 02 03"), "array size overflow"},
      {"map 16 larger than half the body", unhex("de 00 04 a1 61 01"), "map size overflow"},
      {"array 32 inside a map", unhex("81 a1 61 dd 7f ff ff ff"), "array size overflow"},
      {"str 32 of 4 GiB", unhex("db ff ff ff ff 61"), "insufficient bytes"},
      {"bin 32 of 4 GiB", unhex("c6 ff ff ff ff 61"), "insufficient bytes"},
      {"ext 32 of 4 GiB", unhex("c9 ff ff ff ff 01"), "insufficient bytes"},
      // Tens of kilobytes of one-element arrays or maps, nested.
      {"50000 nested arrays", repeated(unhex("91"), 50000) + unhex("c0"), "depth size overflow"},
      {"20000 nested maps", repeated(unhex("81 a1 61"), 20000) + unhex("c0"),
       "depth size overflow"},
      {"one level too deep", repeated(unhex("91"), VTR::kMaxNestingDepth + 1) + unhex("c0"),
       "depth size overflow"},
  };
  for (const Case& c : cases) {
    try {
      (void)decoded(c.body);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what) << c.name;
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << c.name << ": tried to allocate what the body only declares";
    }
  }
}

TEST(HostileBody, NestingUpToTheLimitStillDecodes) {
  const std::string body = repeated(unhex("91"), VTR::kMaxNestingDepth) + unhex("2a");
  const Value v = decoded(body);
  const Value* inner = &v;
  std::size_t depth = 0;
  while (inner->kind() == Value::Kind::List) {
    ASSERT_EQ(inner->list().size(), 1u);
    inner = &inner->list()[0];
    ++depth;
  }
  EXPECT_EQ(depth, VTR::kMaxNestingDepth);
  EXPECT_EQ(*inner, Value(42));
  // Everything that walks a value recursively copes with the deepest one.
  const Value copy = v;
  EXPECT_EQ(copy, v);
  EXPECT_EQ(vtr_test::encoded(v), body);
  EXPECT_EQ(VTR::repr(v).size(), 2 * VTR::kMaxNestingDepth + 2);
}

TEST(HostileBody, LimitsFollowTheBodySize) {
  const msgpack::unpack_limit limit = VTR::body_limits(1000);
  EXPECT_EQ(limit.array(), 1000u);
  EXPECT_EQ(limit.map(), 500u);
  EXPECT_EQ(limit.str(), 1000u);
  EXPECT_EQ(limit.bin(), 1000u);
  EXPECT_EQ(limit.ext(), 1000u);
  EXPECT_EQ(limit.depth(), VTR::kMaxNestingDepth);

  // An honest body at the bounds: as many nils as it has bytes, as many
  // entries as half its bytes.
  const std::string nils = unhex("dc 03 e8") + repeated(unhex("c0"), 1000);
  EXPECT_EQ(decoded(nils).list().size(), 1000u);
  std::string map = unhex("de 00 05");
  for (char k = 'a'; k < 'f'; ++k) map += std::string{static_cast<char>(0xa1), k} + unhex("01");
  EXPECT_EQ(decoded(map).dict().size(), 5u);
}

std::string big_endian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// A list of n nils, and a map of n entries with the empty key and nil.
std::string nils(std::uint32_t n) {
  return unhex("dd") + big_endian32(n) + std::string(n, static_cast<char>(0xc0));
}
std::string empty_key_entries(std::uint32_t n) {
  std::string body = unhex("df") + big_endian32(n);
  body.reserve(body.size() + 2 * std::size_t{n});
  for (std::uint32_t i = 0; i < n; ++i) body += unhex("a0 c0");
  return body;
}

// Every item of a list and every key and value of a map counts, at any
// depth; scalars and bins count as the one element they are.
TEST(HostileBody, ElementsBeyondTheBudgetAreRefused) {
  const std::size_t budget = VTR::kAnswerElementBudget;
  const std::string frame =
      vtr_test::encoded(VTR::Image(256, 256, 3, 8, 1.0f, 768, 1.0f).to_value());
  struct Case {
    const char* name;
    std::string body;
    std::size_t budget;
    bool refused;
  };
  const Case cases[] = {
      {"a scalar alone", unhex("2a"), 0, false},
      {"empty containers", unhex("92 90 80"), 2, false},
      {"nested lists at the budget: [1, [2, 3]]", unhex("92 01 92 02 03"), 4, false},
      {"nested lists one over", unhex("92 01 92 02 03"), 3, true},
      {"map entries count twice: {a: [1, 2]}", unhex("81 a1 61 92 01 02"), 4, false},
      {"map entries one over", unhex("81 a1 61 92 01 02"), 3, true},
      {"an image's samples are one bin", frame, 18, false},
      {"nils at the budget", nils(budget), budget, false},
      {"one nil over", nils(budget + 1), budget, true},
      {"map entries at the budget", empty_key_entries(budget / 2), budget, false},
      {"one map entry over", empty_key_entries(budget / 2 + 1), budget, true},
      {"deep inside the answer",
       unhex("81 a6") + "result" + unhex("81 a6") + "result" + nils(budget - 3), budget, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Value v = VTR::decode_body(c.body.data(), c.body.size(), nullptr, c.budget);
      EXPECT_FALSE(c.refused) << "decoded: " << VTR::repr(v).substr(0, 80);
    } catch (const VTR::TooManyElements& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(e.budget(), c.budget);
      EXPECT_EQ(std::string(e.what()),
                "Answer of more than " + std::to_string(c.budget) + " elements");
    }
  }
}

TEST(HostileBody, TheDefaultBudgetHoldsForEveryBody) {
  EXPECT_THROW((void)decoded(nils(VTR::kAnswerElementBudget + 1)), VTR::TooManyElements);
  EXPECT_EQ(decoded(nils(VTR::kAnswerElementBudget)).list().size(), VTR::kAnswerElementBudget);
}

// 32 MB of one-byte elements took gigabytes and seconds to decode: the
// count comes first, and nothing is built for a body over the budget.
TEST(HostileBody, ABodyOverTheBudgetTakesNoMemoryBeyondItself) {
  const std::string bodies[] = {nils(32u << 20), empty_key_entries(16u << 20)};
  for (const std::string& body : bodies) {
    vtr_test::PeakMemory peak;
    EXPECT_THROW((void)decoded(body), VTR::TooManyElements);
    if (vtr_test::kMemoryIsMeasurable) {
      EXPECT_LT(peak.peak_growth(), std::size_t{8} << 20);
    }
  }
}

}  // namespace
