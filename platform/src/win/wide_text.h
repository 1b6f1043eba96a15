#pragma once

// Conversions at the boundary to the Windows API, which takes and gives UTF-16
// text: everything above this layer is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace orvanel::platform::win {

// The UTF-16 form of UTF-8 text; nothing for text that is not valid UTF-8 or
// that holds a NUL (which would cut a name short at the system call).
std::optional<std::wstring> to_wide(std::string_view text);

// The UTF-8 form of UTF-16 text; nothing for text with an unpaired surrogate,
// which no UTF-8 name could give back to the system.
std::optional<std::string> to_utf8(std::wstring_view text);

}  // namespace orvanel::platform::win
