#pragma once

#include <cstddef>
#include <stdexcept>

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

// The most elements an answer may hold: every item of an array and every key
// and value of a map counts, at any depth. An element of one byte on the wire
// costs 60 to 80 bytes once parsed and decoded, so a body of them within the
// body limit could take gigabytes and seconds; no answer of the engine holds
// more than a few dozen (a frame travels as one bin), and this many cost at
// most a few megabytes.
inline constexpr std::size_t kAnswerElementBudget = std::size_t{1} << 16;

// A body that holds more elements than its budget, refused before anything
// was built for them.
class TooManyElements : public std::runtime_error {
 public:
  explicit TooManyElements(std::size_t budget);
  std::size_t budget() const { return budget_; }

 private:
  std::size_t budget_;
};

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

// Raises TooManyElements when the first MessagePack object of the body
// holds more than `budget` elements; counts without building anything.
// Anything else wrong with the body is left to unpack_body to report.
void check_element_budget(const char* data, std::size_t size, std::size_t budget);

// check_element_budget, unpack_body and decode_value: the Value of a whole
// answer body.
Value decode_body(const char* data, std::size_t size, PixelPool* pool = nullptr,
                  std::size_t element_budget = kAnswerElementBudget);

}  // namespace VTR
