#pragma once

// Callback tables and suites offered complete, as the hosts offer them: every
// slot the effect has no business calling holds a trap that names the slot
// and stops the process, so that a slot reached at a wrong position (a table
// declared out of step with the hosts') fails a test instead of calling some
// other function of a real host.

#include <cstddef>

namespace orvanel::host {

struct Slot {
  std::size_t offset;
  const char* name;
};

// One table's pointer-sized slots, in the hosts' order.
struct SlotTable {
  const char* name;
  const Slot* slots;
  std::size_t count;
};

extern const SlotTable kInteractCallbacks;
extern const SlotTable kUtilCallbacks;
extern const SlotTable kBasicSuite;
extern const SlotTable kPreRenderCallbacks;
extern const SlotTable kSmartRenderCallbacks;
extern const SlotTable kHandleSuite;
extern const SlotTable kWorldSuite;
extern const SlotTable kPixelFormatSuite;
extern const SlotTable kAnsiSuite;
extern const SlotTable kUtilitySuite;
extern const SlotTable kSequenceDataSuite;
extern const SlotTable kParamUtilsSuite;
extern const SlotTable kPFInterfaceSuite;
extern const SlotTable kStreamSuite;
extern const SlotTable kDynamicStreamSuite;
extern const SlotTable kEffectSuite;

// Fills every slot of `table` (`bytes` long) with a trap of its own. The
// caller then sets the slots the effect may call.
void arm_traps(void* table, std::size_t bytes, const SlotTable& slots);

template <typename Table>
Table armed(const SlotTable& slots) {
  Table table{};
  arm_traps(&table, sizeof table, slots);
  return table;
}

// A table made once, at its first use: armed, then the slots the effect may
// call set by `fill`. Each call site has one of its own (each lambda is a
// type of its own).
template <typename Table, typename Fill>
Table* filled(const SlotTable& slots, Fill fill) {
  static Table table = [&] {
    Table made = armed<Table>(slots);
    fill(made);
    return made;
  }();
  return &table;
}

// What a trap writes before it stops the process.
inline constexpr const char* kTrapMessage =
    "substitute host: the effect called a slot it has no business calling: ";

}  // namespace orvanel::host
