#pragma once

// Whole reads and writes on a file descriptor (on Windows the C runtime's
// descriptor of a system handle): the system may move fewer bytes than asked
// or be interrupted, and every caller wants all of them.

#include <cstddef>
#include <string_view>

namespace orvanel::platform {

// Writes everything, going on after short and interrupted writes. False at
// the first failure (a reader that went away, a full disk); how much of the
// data was written then is unknown.
bool write_all(int fd, const void* data, std::size_t size);
bool write_all(int fd, std::string_view data);

// Reads until `size` bytes have arrived, the end of the file, or an error;
// returns how many arrived.
std::size_t read_full(int fd, void* data, std::size_t size);

}  // namespace orvanel::platform
