/*
 * Lends out sample buffers and takes them back, so that large allocations are reused. take()
 * removes a block from one of two lists, or makes a new one, and the caller then owns it outright;
 * recycle() hands it to keep(), which stores it or lets it go. One mutex guards both lists, and
 * fresh blocks are allocated after it is released.
 */
#include "vtr/pixel_pool.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "orvanel/platform/huge_pages.h"

namespace VTR {
namespace {

// An empty block with room for `count` samples, none of its pages touched yet.
template <typename T>
std::vector<T> fresh_block(std::size_t count) {
  std::vector<T> block;
  block.reserve(count);
  orvanel::platform::advise_huge_pages(block.data(), count * sizeof(T));
  return block;
}

}  // namespace

// Only the capacity is promised: a reused block keeps its old size and samples, so each caller
// sets the size itself.
template <typename T>
std::vector<T> PixelPool::take(std::vector<std::vector<T>>& kept, std::size_t count) {
  std::unique_lock lock(mutex_);
  // The smallest block that fits, so that a large one stays for a large frame.
  auto best = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->capacity() >= count && (best == kept.end() || it->capacity() < best->capacity())) {
      best = it;
    }
  }
  if (best == kept.end()) {
    lock.unlock();
    return fresh_block<T>(count);
  }
  // The storage is moved out first, so erase() drops only an empty vector.
  std::vector<T> block = std::move(*best);
  kept.erase(best);
  return block;
}

template <typename T>
void PixelPool::keep(std::vector<std::vector<T>>& kept, std::vector<T>&& block) {
  // The test for 0 also protects the code below: on an empty list min_element would return end(),
  // which must not be dereferenced.
  if (block.capacity() * sizeof(T) < kMinKeptBytes || max_blocks_ == 0) return;
  std::vector<T> dropped;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    if (kept.size() < max_blocks_) {
      kept.push_back(std::move(block));
      return;
    }
    auto smallest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.capacity() < b.capacity();
    });
    // In a full list of 4 MB and 8 MB blocks, a 6 MB block replaces the 4 MB one, while another 4
    // MB block is not kept.
    if (smallest->capacity() >= block.capacity()) return;
    dropped = std::move(*smallest);
    *smallest = std::move(block);
  }
}

// Assigning copies over the samples a kept block holds and into the room a
// fresh block has, so every block costs exactly one copy, never a fill first.
std::vector<std::uint8_t> PixelPool::bytes_from(const void* data, std::size_t size) {
  std::vector<std::uint8_t> block = take(bytes_, size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  block.assign(bytes, bytes + size);
  return block;
}

std::vector<float> PixelPool::floats_from(const void* data, std::size_t count) {
  std::vector<float> block = take(floats_, count);
  block.resize(count);
  detail::copy_le_floats(block.data(), data, count);
  return block;
}

// The content is not cleared: samples within a reused block's old size stay, and only growth
// beyond it is zeroed.
std::vector<std::uint8_t> PixelPool::bytes(std::size_t count) {
  std::vector<std::uint8_t> block = take(bytes_, count);
  block.resize(count);
  return block;
}

std::vector<float> PixelPool::floats(std::size_t count) {
  std::vector<float> block = take(floats_, count);
  block.resize(count);
  return block;
}

void PixelPool::recycle(std::vector<std::uint8_t>&& block) {
  keep(bytes_, std::move(block));
}

void PixelPool::recycle(std::vector<float>&& block) {
  keep(floats_, std::move(block));
}

void PixelPool::recycle(Value&& value) {
  // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack here. The
  // pointers stay valid because the walk moves out leaf buffers only and never resizes a list or
  // dict.
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case Value::Kind::Bytes:
        recycle(std::move(v->bytes()));
        break;
      case Value::Kind::FloatArray:
        recycle(std::move(v->floats()));
        break;
      case Value::Kind::List:
        for (Value& e : v->list()) pending.push_back(&e);
        break;
      case Value::Kind::Dict:
        for (auto& [key, e] : v->dict()) pending.push_back(&e);
        break;
      default:
        break;
    }
  }
  value = Value();
}

// The limit applies to each list separately, so this can reach twice max_blocks_.
std::size_t PixelPool::kept_blocks() const {
  std::lock_guard lock(mutex_);
  return bytes_.size() + floats_.size();
}

}  // namespace VTR
