#pragma once

// Each effect instance's identity, kept in its sequence data.

#include <string>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

// Size of the sequence data handle that holds the id.
inline constexpr A_u_longlong kSequenceDataSize = 255;

// Premiere Pro: the text at the start of the sequence data, or "" when the
// host passed none.
std::string read_instance_id_premiere(const PF_InData* in_data);

// After Effects: through the sequence data suite's read-only handle, read
// without a lock of its own; "" (with an "Error: " line) when the host gives
// no handle or no memory.
std::string read_instance_id_after_effects(PF_InData* in_data, PF_OutData* out_data);

// The reader that fits the host.
std::string read_instance_id(PF_InData* in_data, PF_OutData* out_data);

// The text at the start of a sequence handle ("" for none), bounded by the
// handle's size.
std::string instance_id_in(PF_Handle handle);

// Whether a text has the layout of an instance id (a version-4 UUID).
bool is_instance_id(const std::string& text);

}  // namespace orvanel::shell
