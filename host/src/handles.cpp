/*
 * Hands out memory blocks behind handles, counts what is done with them and, when switched on,
 * shifts unlocked blocks to new addresses. The free functions at the end take the effect's calls,
 * note them with the recorder and pass them to the active host's Handles object. There each public
 * method takes lock_ before it touches the block map or the counts, and the private helpers expect
 * it held. A render command is bracketed by hold_for_render and then end_hold, which compares the
 * bytes with the copy the first one gave.
 */
#include "handles.h"

#include <cstring>
#include <string>
#include <utility>

#include "host_impl.h"

namespace orvanel::host {

using platform::MutexLock;

PF_Handle Handles::add_block(std::size_t size, const void* contents) {
  auto block = std::make_unique<Block>();
  block->size = size;
  // Size 0 still gets one byte, so an empty handle has a real address to lock.
  block->storage = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
  if (contents != nullptr) {
    std::memcpy(block->storage.get(), contents, size);
  } else {
    std::memset(block->storage.get(), static_cast<int>(kFreshHandle), size);
  }
  block->memory = block->storage.get();
  // The handle stays valid because the Block lives on the heap: moving its unique_ptr into the map
  // leaves the Block, and so the address of memory, in place.
  PF_Handle handle = &block->memory;
  blocks_.emplace(handle, std::move(block));
  ++counts_.created;
  ++counts_.live;
  return handle;
}

void Handles::move(Block& block) {
  const std::size_t bytes = block.size == 0 ? 1 : block.size;
  auto storage = std::make_unique<std::byte[]>(bytes);
  // Copy first, fill after: the old bytes are overwritten next. The old storage goes to
  // moved_away_ instead of being freed, and the handle keeps its value because only block.memory
  // changes.
  std::memcpy(storage.get(), block.storage.get(), bytes);
  std::memset(block.storage.get(), static_cast<int>(kMovedAway), bytes);
  moved_away_.push_back(std::exchange(block.storage, std::move(storage)));
  block.memory = block.storage.get();
  ++counts_.moves;
}

PF_Handle Handles::create(std::size_t size) {
  MutexLock guard(lock_);
  return add_block(size, nullptr);
}

Handles::Block* Handles::effect_block(PF_Handle handle) {
  const auto it = blocks_.find(handle);
  if (it != blocks_.end()) return it->second.get();
  ++counts_.bad;
  return nullptr;
}

void* Handles::lock(PF_Handle handle) {
  MutexLock guard(lock_);
  Block* block = effect_block(handle);
  if (block == nullptr) return nullptr;
  ++counts_.locks;
  ++block->lock_depth;
  return block->memory;
}

void Handles::unlock(PF_Handle handle) {
  MutexLock guard(lock_);
  Block* found = effect_block(handle);
  if (found == nullptr) return;
  ++counts_.unlocks;
  Block& block = *found;
  if (block.lock_depth == 0) {
    ++counts_.unlocks_without_lock;
    return;
  }
  // The last lock released: from here the host may move the memory.
  if (--block.lock_depth == 0 && move_unlocked_) move(block);
}

void Handles::dispose(PF_Handle handle) {
  MutexLock guard(lock_);
  // Looked up first so that an unknown handle is counted as bad; erasing alone would pass over it.
  // The lock depth plays no part.
  if (effect_block(handle) == nullptr) return;
  blocks_.erase(handle);
  ++counts_.disposed;
  --counts_.live;
}

PF_Handle Handles::copy(PF_Handle source) {
  if (source == nullptr) return nullptr;
  MutexLock guard(lock_);
  const auto it = blocks_.find(source);
  // The host's own calls search the map directly, so an unknown handle here does not raise the
  // effect's bad count.
  if (it == blocks_.end()) return nullptr;
  return add_block(it->second->size, it->second->memory);
}

PF_Handle Handles::holding(const std::vector<std::byte>& bytes) {
  MutexLock guard(lock_);
  return add_block(bytes.size(), bytes.data());
}

std::vector<std::byte> Handles::bytes_of(PF_Handle handle) const {
  MutexLock guard(lock_);
  const auto it = blocks_.find(handle);
  if (it == blocks_.end()) return {};
  const auto* start = static_cast<const std::byte*>(it->second->memory);
  return {start, start + it->second->size};
}

void Handles::release(PF_Handle handle) {
  MutexLock guard(lock_);
  if (blocks_.erase(handle) == 0) return;
  ++counts_.disposed;
  --counts_.live;
}

void Handles::move_unlocked() {
  // The flag is const, so it can be read before the lock is taken.
  if (!move_unlocked_) return;
  MutexLock guard(lock_);
  for (auto& [handle, block] : blocks_) {
    if (block->lock_depth == 0) move(*block);
  }
}

HandleCounts Handles::counts() const {
  MutexLock guard(lock_);
  return counts_;
}

std::optional<std::vector<std::byte>> Handles::hold_for_render(PF_Handle handle) {
  MutexLock guard(lock_);
  const auto it = blocks_.find(handle);
  if (it == blocks_.end()) return std::nullopt;
  Block& block = *it->second;
  // With this extra level, an effect that locks and unlocks during the render goes from 1 to 2 and
  // back to 1, never to 0, so the block does not move.
  ++block.lock_depth;
  const auto* bytes = static_cast<const std::byte*>(block.memory);
  return std::vector<std::byte>(bytes, bytes + block.size);
}

Handles::AfterRender Handles::end_hold(PF_Handle handle, const std::vector<std::byte>& before) {
  MutexLock guard(lock_);
  const auto it = blocks_.find(handle);
  if (it == blocks_.end()) return AfterRender::disposed;
  Block& block = *it->second;
  // Sizes are compared first, so memcmp runs only when both sides have the same length.
  const bool written =
      block.size != before.size() || std::memcmp(block.memory, before.data(), before.size()) != 0;
  if (block.lock_depth > 0) --block.lock_depth;
  return written ? AfterRender::written : AfterRender::unchanged;
}

namespace {

// A lock or unlock of the sequence handle by the render command that has it.
void check_not_rendering(Recorder& recorder, PF_Handle handle, const char* function) {
  if (handle != nullptr && handle == SequenceDuringRender::watched_here()) {
    recorder.fault(std::string(function) + ": the sequence data handle during a render");
  }
}

}  // namespace

PF_Handle new_handle_callback(A_u_longlong size) {
  auto& impl = active_impl();
  // A handle has no room for an error code, so a forced failure shows as null and the code is
  // dropped.
  PF_Err ignored;
  if (impl.recorder.must_fail("host_new_handle", &ignored)) return nullptr;
  return impl.handles.create(static_cast<std::size_t>(size));
}

void* lock_handle_callback(PF_Handle handle) {
  auto& impl = active_impl();
  PF_Err ignored;
  if (impl.recorder.must_fail("host_lock_handle", &ignored)) return nullptr;
  check_not_rendering(impl.recorder, handle, "host_lock_handle");
  return impl.handles.lock(handle);
}

void unlock_handle_callback(PF_Handle handle) {
  auto& impl = active_impl();
  impl.recorder.record("host_unlock_handle");
  check_not_rendering(impl.recorder, handle, "host_unlock_handle");
  impl.handles.unlock(handle);
}

void dispose_handle_callback(PF_Handle handle) {
  auto& impl = active_impl();
  impl.recorder.record("host_dispose_handle");
  impl.handles.dispose(handle);
}

}  // namespace orvanel::host
