/*
 * Pins down the MessagePack bytes that VTR::encode_value produces. One table compares whole
 * encodings of small values. A second checks values too long to spell out, comparing their header
 * bytes and total size. The last test encodes twice into one buffer. The string_of, bytes_of,
 * list_of and dict_of helpers build the long values, and their element sizes are what the expected
 * payload counts rest on.
 */
#include <gtest/gtest.h>

#include <limits>

#include "test_util.h"
#include "vtr/wire.h"

namespace {

using VTR::Value;
using vtr_test::dict;
using vtr_test::encoded;
using vtr_test::hex;
using vtr_test::list;

TEST(EncodeValue, ExactBytes) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Value value;
    const char* bytes;
  };
  // Neighbouring rows straddle a change of form. For example, -32 is the last value that fits in a
  // single byte, so -33 takes the d0 prefix and one two's complement byte: 0xdf is 223, and 223 -
  // 256 = -33.
  const Case cases[] = {
      {Value(), "c0"},
      {false, "c2"},
      {true, "c3"},
      // integers take the shortest form; non-negative ones the unsigned forms
      {0, "00"},
      {127, "7f"},
      {128, "cc 80"},
      {200, "cc c8"},
      {255, "cc ff"},
      {256, "cd 01 00"},
      {65535, "cd ff ff"},
      {65536, "ce 00 01 00 00"},
      {std::int64_t{4294967295}, "ce ff ff ff ff"},
      {std::int64_t{4294967296}, "cf 00 00 00 01 00 00 00 00"},
      {kMax, "cf 7f ff ff ff ff ff ff ff"},
      {-1, "ff"},
      {-32, "e0"},
      {-33, "d0 df"},
      {-128, "d0 80"},
      {-129, "d1 ff 7f"},
      {-32768, "d1 80 00"},
      {-32769, "d2 ff ff 7f ff"},
      {std::int64_t{-2147483648}, "d2 80 00 00 00"},
      {std::int64_t{-2147483649}, "d3 ff ff ff ff 7f ff ff ff"},
      {kMin, "d3 80 00 00 00 00 00 00 00"},
      // floats are always float 64, big-endian
      {1.5, "cb 3f f8 00 00 00 00 00 00"},
      {-0.0, "cb 80 00 00 00 00 00 00 00"},
      {"", "a0"},
      {"hi", "a2 68 69"},
      {Value::ByteArray{}, "c4 00"},
      {Value::ByteArray{1, 255}, "c4 02 01 ff"},
      // float arrays leave as bin of little-endian singles
      {Value::FloatArray{1.0f, -2.0f, 0.5f}, "c4 0c 00 00 80 3f 00 00 00 c0 00 00 00 3f"},
      {Value::empty_list(), "90"},
      {list({1, "a", Value()}), "93 01 a1 61 c0"},
      {Value::empty_dict(), "80"},
      {dict({{"a", 1.5}}), "81 a1 61 cb 3f f8 00 00 00 00 00 00"},
      // entries go out in key order, whatever the order of insertion
      {dict({{"b", 2}, {"a", 1}}), "82 a1 61 01 a1 62 02"},
      {dict({{"l", list({dict({})})}}), "81 a1 6c 91 80"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(encoded(c.value)), c.bytes) << c.bytes;
}

Value string_of(std::size_t n) {
  return Value(std::string(n, 'x'));
}
Value bytes_of(std::size_t n) {
  return Value(Value::ByteArray(n, 7));
}
// The elements are default Values, which encode as the single byte c0, so the payload is exactly n
// bytes.
Value list_of(std::size_t n) {
  Value l = Value::empty_list();
  l.list().resize(n);
  return l;
}
// Counting from 100000 keeps the keys at six digits for the sizes used here. An entry is then 8
// bytes: one string header, six digits and one nil, hence the n * 8 payloads below.
Value dict_of(std::size_t n) {
  Value d = Value::empty_dict();
  for (std::size_t i = 0; i < n; ++i) d[std::to_string(100000 + i)] = Value();
  return d;
}

TEST(EncodeValue, LengthHeadersAtTheirBoundaries) {
  struct Case {
    Value value;
    const char* header;
    std::size_t payload;  // bytes after the header
  };
  // Float arrays are measured in bytes, not elements: 64 floats of 4 bytes make 256, one more than
  // a one-byte length can hold, so the header is c5 01 00.
  const Case cases[] = {
      {string_of(31), "bf", 31},
      {string_of(32), "d9 20", 32},
      {string_of(255), "d9 ff", 255},
      {string_of(256), "da 01 00", 256},
      {string_of(65535), "da ff ff", 65535},
      {string_of(65536), "db 00 01 00 00", 65536},
      {bytes_of(255), "c4 ff", 255},
      {bytes_of(256), "c5 01 00", 256},
      {bytes_of(65535), "c5 ff ff", 65535},
      {bytes_of(65536), "c6 00 01 00 00", 65536},
      {Value(Value::FloatArray(64)), "c5 01 00", 256},
      {Value(Value::FloatArray(16384)), "c6 00 01 00 00", 65536},
      {list_of(15), "9f", 15},
      {list_of(16), "dc 00 10", 16},
      {list_of(65535), "dc ff ff", 65535},
      {list_of(65536), "dd 00 01 00 00", 65536},
      {dict_of(15), "8f", 15 * 8},
      {dict_of(16), "de 00 10", 16 * 8},
      {dict_of(65536), "df 00 01 00 00", 65536 * 8},
  };
  for (const Case& c : cases) {
    const std::string bytes = encoded(c.value);
    const std::string header = vtr_test::unhex(c.header);
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_EQ(hex(bytes.substr(0, header.size())), c.header);
    // The payload itself is not compared, but the total size shows whether bytes are missing or
    // extra: 31 characters behind a one-byte header must give 32.
    EXPECT_EQ(bytes.size(), header.size() + c.payload) << c.header;
  }
}

// A second call must leave the first value in place, so that several values can share one buffer.
TEST(EncodeValue, AppendsToTheBuffer) {
  msgpack::sbuffer buffer;
  VTR::encode_value(1, buffer);
  VTR::encode_value("a", buffer);
  EXPECT_EQ(hex(std::string(buffer.data(), buffer.size())), "01 a1 61");
}

}  // namespace
