#pragma once

// What the effect declares to its host. Global set-up and the PiPL resource
// are both built from these constants, so the two cannot drift apart.

#include <cstdint>

#include "orvanel/host_interface/effect_api.h"
#include "orvanel/shell/core/product.h"

namespace orvanel::shell {

// The effect is shown under the product's own name.
inline constexpr const char* kEffectName = kProductName;
inline constexpr const char* kEffectCategory = "DRVO";
inline constexpr const char* kMatchName = "DRORVAN";
inline constexpr const char* kEntryPointName = "EffectMain";

// 0.2.2, development stage, build 1, in the host's packed form.
inline constexpr A_u_long kEffectVersion = 0x00011001;

// Only flags the effect honours:
// - no PF_OutFlag_PIX_INDEPENDENT: a face is found from the whole frame, so
//   an output pixel depends on far more than the input pixel at its place,
//   and a host that relied on the flag could hand over a field's other rows
//   as garbage;
// - PF_OutFlag_NON_PARAM_VARY: the engine's answer depends on its own state
//   (the face chosen with Target Face, its models), not on parameters alone;
// - no PF_OutFlag_CUSTOM_UI: no parameter draws its own controls and
//   PF_Cmd_EVENT is not handled;
// - no PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS: PF_Cmd_QUERY_DYNAMIC_FLAGS
//   is not handled, and the flags do not change at run time;
// - no PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG: there are no groups;
// - PF_OutFlag2_REVEALS_ZERO_ALPHA: a frame that carries a message panel is
//   opaque, so the colour of the layer's fully transparent pixels shows;
// - PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA: multi-frame rendering
//   takes a flat copy of the sequence data without flattening it in place.
inline constexpr PF_OutFlags kOutFlags =
    PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline constexpr PF_OutFlags2 kOutFlags2 =
    PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
    PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA | PF_OutFlag2_SUPPORTS_THREADED_RENDERING |
    PF_OutFlag2_REVEALS_ZERO_ALPHA;

inline constexpr A_long kFlatSequenceDataSize = 16;

// The PiPL's own version and the effect API version it was written for.
inline constexpr std::uint16_t kPiplVersionMajor = 2;
inline constexpr std::uint16_t kPiplVersionMinor = 0;
inline constexpr std::uint16_t kApiVersionMajor = 13;
inline constexpr std::uint16_t kApiVersionMinor = 28;
inline constexpr std::uint32_t kPiplInfoFlags = 0;
inline constexpr std::uint32_t kPiplAeFlags = 8;

static_assert(kOutFlags == 0x06000004);
static_assert(kOutFlags2 == 0x08801480);

}  // namespace orvanel::shell
