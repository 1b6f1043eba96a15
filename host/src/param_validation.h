#pragma once

// What a host checks of a parameter the effect adds before it takes it.

#include <string>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::host {

struct ParamCheck {
  PF_Err code = PF_Err_NONE;  // what add_param returns
  std::string fault;          // why, empty when the parameter is taken
};

// `open_groups` counts the groups started and not yet ended by the
// parameters added before; it is updated for the parameter taken.
ParamCheck check_param(const PF_ParamDef& def, int& open_groups);

}  // namespace orvanel::host
