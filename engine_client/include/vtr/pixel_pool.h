#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vtr/value.h"

namespace VTR {

// Frame-sized sample blocks kept from one frame for the next. A block taken
// fresh from the allocator costs far more than the copy into it (every page is
// touched for the first time, and glibc hands large blocks back to the system
// at every free), so decoding fills kept blocks instead. Safe to share between
// render threads.
class PixelPool {
 public:
  // Blocks smaller than this come cheaply from the allocator; they are not kept.
  static constexpr std::size_t kMinKeptBytes = 256 * 1024;

  explicit PixelPool(std::size_t max_blocks_per_kind = 4) : max_blocks_(max_blocks_per_kind) {}
  PixelPool(const PixelPool&) = delete;
  PixelPool& operator=(const PixelPool&) = delete;

  // A byte vector holding a copy of data[0, size).
  std::vector<std::uint8_t> bytes_from(const void* data, std::size_t size);
  // A float vector holding `count` little-endian singles read from data.
  std::vector<float> floats_from(const void* data, std::size_t count);
  // A block of `count` samples for the caller to fill: its contents are
  // whatever a kept block last held (zeros when none fits).
  std::vector<std::uint8_t> bytes(std::size_t count);
  std::vector<float> floats(std::size_t count);

  // Keeps the large sample blocks of value, at any depth; the rest is dropped.
  void recycle(Value&& value);
  void recycle(std::vector<std::uint8_t>&& block);
  void recycle(std::vector<float>&& block);

  std::size_t kept_blocks() const;

 private:
  template <typename T>
  std::vector<T> take(std::vector<std::vector<T>>& kept, std::size_t count);
  template <typename T>
  void keep(std::vector<std::vector<T>>& kept, std::vector<T>&& block);

  const std::size_t max_blocks_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> bytes_;
  std::vector<std::vector<float>> floats_;
};

}  // namespace VTR
