// The memory figures that the hostile-body tests bound must see memory come
// and go, or their bounds would hold whatever the client did.
#include "memory_probe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(MemoryProbe, SeesABlockTakenAndGivenBack) {
  if (!vtr_test::kMemoryIsMeasurable) GTEST_SKIP() << "the sanitizers keep freed blocks";
  const std::size_t before = vtr_test::committed_bytes();
  ASSERT_GT(before, 0u);
  vtr_test::PeakMemory peak;
  {
    const std::vector<char> block(64 * MiB, 1);
    EXPECT_GE(vtr_test::committed_bytes(), before + 60 * MiB);
    EXPECT_GE(peak.peak_growth(), 60 * MiB);
  }
  EXPECT_LT(vtr_test::committed_bytes(), before + 8 * MiB);
  EXPECT_GE(peak.peak_growth(), 60 * MiB) << "the peak stays";
}

}  // namespace
