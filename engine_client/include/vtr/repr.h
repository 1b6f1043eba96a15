#pragma once

#include <string>

#include "vtr/value.h"

namespace VTR {

// One line of Python-style text for logs. Long containers are shortened and
// images summarised by their size, so a frame prints as a few numbers.
std::string repr(const Value& value);

}  // namespace VTR
