/*
 * Turns an error code into fixed text by using its number as an index into a table. The entries
 * must therefore stay in the order of the numeric codes, and a new code needs its text at the
 * matching position.
 */
#include "vtr/error.h"

#include <array>

namespace VTR {

namespace {

constexpr std::array<std::string_view, 17> kDescriptions = {
    "",  // no code 0
    "Unknown error",
    "Could not create connection",
    "Error closing connection",
    "Connection failed",
    "Message is not Array",
    "Error decoding message",
    "Parameters not received",
    "Parameter not found",
    "Uncorrected value",
    "URI is not set",
    "Failed to load image",
    "Error decoding base-64 image",
    "Timeout exceeded",
    "Exception in plugin",
    "Installation error.",
    "VTR Version mismatch between lib and headers",
};

}  // namespace

std::string_view error_description(VTRErrCode code) {
  const auto n = static_cast<std::int32_t>(code);
  // Zero, negative numbers and 17 or more give "Unknown error", which also keeps the index below
  // within the table.
  if (n < 1 || n >= static_cast<std::int32_t>(kDescriptions.size())) return kDescriptions[1];
  return kDescriptions[static_cast<std::size_t>(n)];
}

}  // namespace VTR
