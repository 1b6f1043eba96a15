#pragma once

#include <cstddef>

#include <msgpack.hpp>

#include "vtr/pixel_pool.h"
#include "vtr/value.h"

namespace VTR {

// Containers nested deeper than this are refused while parsing. The deepest
// answer the engine gives (an image inside a result inside the envelope) is a
// handful of levels; the parser reserves room for each declared container
// before reading it, so every level a hostile body may open costs memory, and
// every recursive walk of a decoded value (decoding, printing, encoding,
// copying) stays within a small, fixed stack depth.
inline constexpr std::size_t kMaxNestingDepth = 32;

// Appends the MessagePack form of value to buffer. Integers take their
// shortest form, floats are always float 64, float arrays leave as bin of
// little-endian singles, dict entries go out in key order. A string, byte
// block or container too long for a 32-bit length raises
// msgpack::container_size_overflow ("container size overflow").
void encode_value(const Value& value, msgpack::sbuffer& buffer);

// The Value for one parsed MessagePack object. Maps of image shape, at any
// depth, become canonical image dicts; the pixel samples are taken from pool
// when one is given. Never fails on content.
Value decode_value(const msgpack::object& object, PixelPool* pool = nullptr);

// The limits handed to the parser for a body of body_size bytes: no container,
// string, bin or ext can declare more than the body could hold, and nesting is
// bounded by kMaxNestingDepth.
msgpack::unpack_limit body_limits(std::size_t body_size);

// Parses the first complete MessagePack object of a body (trailing bytes are
// ignored). Strings and bins of the result point into the body, which must
// outlive the handle. A truncated, malformed or over-limit body raises the
// library's error (derived from std::runtime_error; "insufficient bytes",
// "parse error", "array size overflow", "depth size overflow", ...).
msgpack::object_handle unpack_body(const char* data, std::size_t size);

// unpack_body followed by decode_value: the Value of a whole answer body.
Value decode_body(const char* data, std::size_t size, PixelPool* pool = nullptr);

}  // namespace VTR
