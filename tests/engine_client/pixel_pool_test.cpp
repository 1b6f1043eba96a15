/*
 * Checks that PixelPool passes the sample storage of a recycled Value on to a later decode. The
 * first test follows one buffer by its address through decode, recycle and decode; the second
 * drives the rules for keeping and choosing blocks, watched through kept_blocks; the last shares
 * one pool between threads. Decodes without a pool serve as the reference for the contents.
 */
#include "vtr/pixel_pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_util.h"
#include "vtr/image.h"
#include "vtr/wire.h"

namespace {

using VTR::Image;
using VTR::PixelPool;
using VTR::Value;

constexpr std::size_t kBig = PixelPool::kMinKeptBytes;

// 320 * 320 * 3 gives 307200 samples, which must come to at least kMinKeptBytes or the pool would
// not keep the block.
std::string frame_body(std::uint16_t bit_depth, std::uint8_t seed) {
  Image img(320, 320, 3, bit_depth, 1.0f, 0, 1.0f);
  std::visit(
      [seed](auto& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // The remainder is at most 250, which fits a byte and is exact as a float. The seed
          // shifts the pattern, so two bodies differ in their samples and stale contents would
          // show.
          samples[i] = static_cast<std::remove_reference_t<decltype(samples[0])>>((i + seed) % 251);
        }
      },
      img.pixels);
  return vtr_test::encoded(img.to_value());
}

TEST(PixelPool, DecodingRefillsRecycledStorage) {
  for (const std::uint16_t depth : {8, 32}) {
    PixelPool pool;
    const std::string first = frame_body(depth, 1);
    const std::string second = frame_body(depth, 2);

    Value a = vtr_test::decoded(first, &pool);
    EXPECT_EQ(a, vtr_test::decoded(first));
    // Noted before the recycle, which leaves the value empty.
    const void* storage = depth == 8 ? static_cast<const void*>(a["pixels"].bytes().data())
                                     : static_cast<const void*>(a["pixels"].floats().data());
    pool.recycle(std::move(a));
    EXPECT_TRUE(a.is_none());
    EXPECT_EQ(pool.kept_blocks(), 1u);

    Value b = vtr_test::decoded(second, &pool);
    EXPECT_EQ(b, vtr_test::decoded(second)) << depth;
    const void* reused = depth == 8 ? static_cast<const void*>(b["pixels"].bytes().data())
                                    : static_cast<const void*>(b["pixels"].floats().data());
    EXPECT_EQ(reused, storage) << depth;
    // A block in use has left the pool, so no second decode can be given it.
    EXPECT_EQ(pool.kept_blocks(), 0u);
  }
}

TEST(PixelPool, KeepsOnlyLargeBlocksUpToItsLimit) {
  PixelPool pool(2);
  pool.recycle(std::vector<std::uint8_t>(kBig - 1));
  EXPECT_EQ(pool.kept_blocks(), 0u);

  pool.recycle(std::vector<std::uint8_t>(kBig));
  pool.recycle(std::vector<std::uint8_t>(kBig * 3));
  // The pool is full with kBig and kBig * 3, so kBig makes way.
  pool.recycle(std::vector<std::uint8_t>(kBig * 2));  // replaces the smallest
  EXPECT_EQ(pool.kept_blocks(), 2u);
  const std::vector<std::uint8_t> data(kBig + 1, 7);
  // The smallest kept block that fits is taken, the larger one stays.
  const auto got = pool.bytes_from(data.data(), data.size());
  EXPECT_EQ(got, data);
  // The capacity tells which block was taken, since the size is that of the data either way.
  EXPECT_EQ(got.capacity(), kBig * 2);
  EXPECT_EQ(pool.kept_blocks(), 1u);
  // Nothing fits: a fresh block, the kept one stays.
  const std::vector<std::uint8_t> huge(kBig * 4, 1);
  EXPECT_EQ(pool.bytes_from(huge.data(), huge.size()), huge);
  EXPECT_EQ(pool.kept_blocks(), 1u);

  // Blocks are found at any depth of a recycled value.
  Value v = vtr_test::dict({{"a", vtr_test::list({Value::FloatArray(kBig / 4)})}});
  // kBig / 4 floats of 4 bytes reach the bound, which counts bytes and not samples. The block
  // joins the kBig * 3 one still kept.
  pool.recycle(std::move(v));
  EXPECT_EQ(pool.kept_blocks(), 2u);
}

TEST(PixelPool, SharedBetweenThreads) {
  PixelPool pool;
  const std::string body = frame_body(8, 3);
  const Value expected = vtr_test::decoded(body);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Value v = vtr_test::decoded(body, &pool);
        // Threads only count mismatches; the main thread checks the total after joining them.
        if (!(v == expected)) ++mismatches;
        pool.recycle(std::move(v));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Each of the four threads holds one frame at a time and gives it back before the next decode,
  // so four blocks are enough.
  EXPECT_LE(pool.kept_blocks(), 4u);
}

}  // namespace
