/*
 * Turns hex text, byte strings and values into one another, so that a test can state wire data and
 * expected values in a line. `encoded` and `decoded` run the library's own encoder and decoder,
 * while `dict` and `list` nest to build the values compared. `PrintTo` sits in the namespace of
 * `Value` because gtest finds it by argument-dependent lookup.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vtr/error.h"
#include "vtr/repr.h"
#include "vtr/value.h"
#include "vtr/wire.h"

namespace VTR {
// Readable failure messages for values.
inline void PrintTo(const Value& v, std::ostream* os) {
  *os << repr(v);
}
}  // namespace VTR

namespace vtr_test {

// The VTRErr that `exchange` raises; a failure when it raises none.
template <typename F>
VTR::VTRErr error_of(F&& exchange) {
  try {
    exchange();
  } catch (const VTR::VTRErr& e) {
    return e;
  }
  // This records the failure without ending the test, so the caller still needs an error to look
  // at.
  ADD_FAILURE() << "no error raised";
  return VTR::VTRErr(VTR::UnknownError, "none");
}

// "81 a1 61" -> the three bytes.
inline std::string unhex(std::string_view hex) {
  std::string out;
  int nibbles = 0;
  unsigned acc = 0;
  for (const char c : hex) {
    if (c == ' ') continue;
    // Input must be lower-case hex and spaces. For "a1", 'a' gives 10 and '1' gives 1, so `acc`
    // ends as 10 << 4 | 1 = 0xa1; a last digit without a partner is dropped.
    const unsigned d = c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10);
    acc = acc << 4 | d;
    if (++nibbles == 2) {
      out += static_cast<char>(acc);
      nibbles = 0;
      acc = 0;
    }
  }
  return out;
}

// The bytes as lower-case hex pairs separated by spaces.
inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift would index before
    // the table.
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

inline std::string encoded(const VTR::Value& v) {
  msgpack::sbuffer buffer;
  VTR::encode_value(v, buffer);
  return std::string(buffer.data(), buffer.size());
}

inline VTR::Value decoded(const std::string& body, VTR::PixelPool* pool = nullptr) {
  return VTR::decode_body(body.data(), body.size(), pool);
}

// Builds a Dict from key/value pairs.
inline VTR::Value dict(std::initializer_list<std::pair<std::string, VTR::Value>> entries) {
  VTR::Value d = VTR::Value::empty_dict();
  for (const auto& [k, v] : entries) d[k] = v;
  return d;
}

inline VTR::Value list(std::initializer_list<VTR::Value> items) {
  VTR::Value l = VTR::Value::empty_list();
  for (const auto& v : items) l.append(v);
  return l;
}

}  // namespace vtr_test
