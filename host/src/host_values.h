#pragma once

// Values the substitute host puts into fields of its records that the effect
// has no business reading, so that reading one shows.

#include <cstdint>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::host {

// Not a canonical 64-bit address: dereferencing it faults at once on every
// 64-bit system, where a null pointer might be tested for and skipped.
inline void* reserved_pointer() {
  return reinterpret_cast<void*>(std::uintptr_t{0xDEAD'0000'0000'0000});
}

inline constexpr A_long kReservedLong = 0x0BAD0BAD;
inline constexpr A_long kSerialNumber = 0x20260001;
// 180 degrees as a 16.16 fixed-point number.
inline constexpr PF_Fixed kShutterAngle180 = 180 << 16;

}  // namespace orvanel::host
