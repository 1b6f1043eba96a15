#pragma once

// The host's handle memory: what host_new_handle gives out, locked,
// unlocked and disposed of by the effect, and the handles the host makes
// itself (copies of sequence data, projects read back). A handle is the
// address of a pointer to its block, as the hosts' are.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "orvanel/host/substitute_host.h"
#include "orvanel/platform/thread_annotations.h"

namespace orvanel::host {

// What memory a handle moved away from holds afterwards.
inline constexpr std::byte kMovedAway{0xDD};

// What a new handle holds before the effect writes into it.
inline constexpr std::byte kFreshHandle{0xCD};

class Handles {
 public:
  // With `move_unlocked`, an unlocked handle's memory moves as described at
  // HostOptions::move_unlocked_handles.
  explicit Handles(bool move_unlocked) : move_unlocked_(move_unlocked) {}

  // ------------------------------------------------------------ the effect's calls
  // A new handle holding what a host's allocator leaves in new memory.
  PF_Handle create(std::size_t size) ORVANEL_EXCLUDES(lock_);
  // The memory, or null for a handle the host never gave out.
  void* lock(PF_Handle handle) ORVANEL_EXCLUDES(lock_);
  void unlock(PF_Handle handle) ORVANEL_EXCLUDES(lock_);
  void dispose(PF_Handle handle) ORVANEL_EXCLUDES(lock_);

  // ------------------------------------------------------------ the host's own
  // A new handle holding a copy of another's bytes (null stays null).
  PF_Handle copy(PF_Handle source) ORVANEL_EXCLUDES(lock_);
  // A new handle holding `bytes`, as a project read from disk does.
  PF_Handle holding(const std::vector<std::byte>& bytes) ORVANEL_EXCLUDES(lock_);
  // A handle's bytes (none for a handle the host does not know).
  std::vector<std::byte> bytes_of(PF_Handle handle) const ORVANEL_EXCLUDES(lock_);
  // The host gives back a handle it owns.
  void release(PF_Handle handle) ORVANEL_EXCLUDES(lock_);
  // Gives every unlocked handle new memory, when moving is switched on.
  void move_unlocked() ORVANEL_EXCLUDES(lock_);
  HandleCounts counts() const ORVANEL_EXCLUDES(lock_);

  // The host's own lock of a handle for the length of a render command,
  // not counted as the effect's. Gives the bytes the handle holds, or
  // nullopt for a handle the host does not know.
  std::optional<std::vector<std::byte>> hold_for_render(PF_Handle handle) ORVANEL_EXCLUDES(lock_);
  enum class AfterRender { unchanged, written, disposed };
  // Ends hold_for_render and compares the bytes with those it gave.
  AfterRender end_hold(PF_Handle handle, const std::vector<std::byte>& before)
      ORVANEL_EXCLUDES(lock_);

 private:
  struct Block {
    void* memory;  // the handle is the address of this field
    std::size_t size;
    std::unique_ptr<std::byte[]> storage;
    int lock_depth = 0;
  };

  // A block of `size` bytes made a handle, holding `contents` or, without
  // them, kFreshHandle (a host's new handle is not cleared).
  PF_Handle add_block(std::size_t size, const void* contents) ORVANEL_REQUIRES(lock_);
  // The block of a handle the effect passed, or null, counted as bad, for
  // one the host never gave out.
  Block* effect_block(PF_Handle handle) ORVANEL_REQUIRES(lock_);
  // Gives a handle's contents new memory, as a host compacting its heap does.
  void move(Block& block) ORVANEL_REQUIRES(lock_);

  const bool move_unlocked_;
  mutable platform::Mutex lock_;
  std::map<PF_Handle, std::unique_ptr<Block>> blocks_ ORVANEL_GUARDED_BY(lock_);
  HandleCounts counts_ ORVANEL_GUARDED_BY(lock_);
  // Memory that moved handles left behind, kept filled with kMovedAway so
  // that whatever still reads it reads garbage rather than valid old data.
  std::vector<std::unique_ptr<std::byte[]>> moved_away_ ORVANEL_GUARDED_BY(lock_);
};

// The handle functions as the effect calls them, through the utility
// callbacks and the handle suite.
PF_Handle new_handle_callback(A_u_longlong size);
void* lock_handle_callback(PF_Handle handle);
void unlock_handle_callback(PF_Handle handle);
void dispose_handle_callback(PF_Handle handle);

}  // namespace orvanel::host
