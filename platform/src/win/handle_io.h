#pragma once

// Whole writes and reads on a system handle (a file, a pipe), below the
// descriptor calls of descriptor_io.h.

#include <windows.h>

#include <cstddef>

namespace orvanel::platform::win {

// Writes everything, going on after short writes; false at the first failure.
bool write_all(HANDLE to, const void* data, std::size_t size);

// Reads what one call gives, at most `size` bytes; 0 at the end of the file
// or on an error.
std::size_t read_some(HANDLE from, void* data, std::size_t size);

}  // namespace orvanel::platform::win
