#include "slot_traps.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "orvanel/platform/thread_annotations.h"

namespace orvanel::host {
namespace {

// A trap per slot, so that the trap knows which slot was called whatever
// arguments it was called with. Callers clean up their own arguments on every
// 64-bit calling convention, so a trap that takes none may stand in any slot.
constexpr std::size_t kTrapCount = 320;

struct ArmedSlot {
  const char* table = nullptr;
  const char* slot = nullptr;
};

platform::Mutex traps_lock;
// Written under traps_lock; a trap reads its own entry, written before the
// table holding the trap was handed out.
std::array<ArmedSlot, kTrapCount> armed_slots;
std::size_t traps_used ORVANEL_GUARDED_BY(traps_lock) = 0;

[[noreturn]] void sprung(std::size_t index) {
  const ArmedSlot& armed = armed_slots[index];
  std::fprintf(stderr, "%s%s.%s\n", kTrapMessage, armed.table, armed.slot);
  std::fflush(stderr);
  std::abort();
}

template <std::size_t N>
int trap() {
  sprung(N);
}

using TrapFunction = int (*)();

template <std::size_t... N>
constexpr std::array<TrapFunction, sizeof...(N)> make_traps(std::index_sequence<N...>) {
  return {&trap<N>...};
}

constexpr auto kTraps = make_traps(std::make_index_sequence<kTrapCount>{});

}  // namespace

void arm_traps(void* table, std::size_t bytes, const SlotTable& slots) {
  platform::MutexLock guard(traps_lock);
  // A table armed again (a fresh copy per command) reuses its traps.
  std::size_t first = traps_used;
  for (std::size_t i = 0; i < traps_used; ++i) {
    if (armed_slots[i].table == slots.name && armed_slots[i].slot == slots.slots[0].name) {
      first = i;
      break;
    }
  }
  if (first == traps_used) {
    if (traps_used + slots.count > kTrapCount) throw std::logic_error("too few slot traps");
    for (std::size_t i = 0; i < slots.count; ++i) {
      armed_slots[traps_used + i] = {slots.name, slots.slots[i].name};
    }
    traps_used += slots.count;
  }
  for (std::size_t i = 0; i < slots.count; ++i) {
    const Slot& slot = slots.slots[i];
    if (slot.offset + sizeof(TrapFunction) > bytes) throw std::logic_error("slot past table");
    const TrapFunction trap = kTraps[first + i];
    std::memcpy(static_cast<unsigned char*>(table) + slot.offset, &trap, sizeof trap);
  }
}

}  // namespace orvanel::host
