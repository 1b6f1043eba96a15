/*
 * Serializes a Value tree as MessagePack into a caller's buffer. pack_value() walks the tree depth
 * first and writes each container's element count before its elements. Float values bypass the
 * packer and go straight to the buffer beneath it; both append to the same place, so the order of
 * calls is the order of bytes.
 */
#include <bit>
#include <cstdint>
#include <cstring>

#include "vtr/wire.h"

namespace VTR {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// Always float 64. The library's pack_double writes doubles that hold a whole
// number as integers, which would turn 1.0 into the Int 1 on the other side.
void pack_float64(msgpack::sbuffer& buffer, double d) {
  // The marker byte 0xcb is followed by the bits, highest byte first: 1.0 is 0x3ff0000000000000
  // and goes out as cb 3f f0 and six zero bytes.
  const auto bits = std::bit_cast<std::uint64_t>(d);
  char out[9];
  out[0] = static_cast<char>(0xcb);
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  buffer.write(out, sizeof out);
}

void pack_float_samples(Packer& pk, const std::vector<float>& floats) {
  // 4 x count must fit the 32-bit bin length, checked before multiplying.
  const std::uint32_t count = msgpack::checked_get_container_size(floats.size());
  // 1,073,741,823 floats make 4,294,967,292 bytes and still fit; one more would need 2^32 bytes,
  // and the check throws.
  const std::uint32_t size = msgpack::checked_get_container_size(std::uint64_t{count} * 4);
  pk.pack_bin(size);
  if constexpr (std::endian::native == std::endian::little) {
    pk.pack_bin_body(reinterpret_cast<const char*>(floats.data()), size);
  } else {
    for (const float f : floats) {
      const auto bits = std::bit_cast<std::uint32_t>(f);
      const char le[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                          static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
      pk.pack_bin_body(le, 4);
    }
  }
}

void pack_value(Packer& pk, msgpack::sbuffer& buffer, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      pk.pack_nil();
      break;
    case Value::Kind::Bool:
      if (v.boolean()) {
        pk.pack_true();
      } else {
        pk.pack_false();
      }
      break;
    case Value::Kind::Int:
      // The packer picks the shortest encoding that holds the number, so 5 takes a single byte.
      pk.pack_int64(v.integer());
      break;
    case Value::Kind::Float:
      pack_float64(buffer, v.number());
      break;
    case Value::Kind::String: {
      const std::string& s = v.text();
      const std::uint32_t size = msgpack::checked_get_container_size(s.size());
      pk.pack_str(size);
      pk.pack_str_body(s.data(), size);
      break;
    }
    case Value::Kind::Bytes: {
      const auto& bytes = v.bytes();
      const std::uint32_t size = msgpack::checked_get_container_size(bytes.size());
      pk.pack_bin(size);
      pk.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), size);
      break;
    }
    case Value::Kind::List: {
      const auto& list = v.list();
      pk.pack_array(msgpack::checked_get_container_size(list.size()));
      for (const Value& e : list) pack_value(pk, buffer, e);
      break;
    }
    case Value::Kind::Dict: {
      const auto& dict = v.dict();
      pk.pack_map(msgpack::checked_get_container_size(dict.size()));
      for (const auto& [key, e] : dict) {
        const std::uint32_t size = msgpack::checked_get_container_size(key.size());
        pk.pack_str(size);
        pk.pack_str_body(key.data(), size);
        pack_value(pk, buffer, e);
      }
      break;
    }
    // A bin carries no element type, so decode_value() reads this back as Bytes; only an image's
    // "pixels" entry is turned into floats again.
    case Value::Kind::FloatArray:
      pack_float_samples(pk, v.floats());
      break;
  }
}

}  // namespace

// Output is appended to what the buffer already holds. If a size check throws midway, the bytes
// written so far stay in it.
void encode_value(const Value& value, msgpack::sbuffer& buffer) {
  Packer pk(buffer);
  pack_value(pk, buffer, value);
}

}  // namespace VTR
