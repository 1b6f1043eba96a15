/*
 * Compares the text repr() gives for a Value with exact expected strings, from scalars and strings
 * through lists and typed arrays to nested dicts. Small builders make the longer inputs, one table
 * pairs each input with its text, and a single loop checks the pairs. A separate test bounds the
 * length of the text for an array of video-frame size.
 */
#include "vtr/repr.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_util.h"

namespace {

using VTR::repr;
using VTR::Value;
using vtr_test::dict;
using vtr_test::list;

// Both ends are included: ints(0, 9) has ten elements and ints(0, 10) eleven, one on each side of
// the length at which a list is shortened.
Value ints(int from, int to) {
  Value l = Value::empty_list();
  for (int i = from; i <= to; ++i) l.append(i);
  return l;
}

// Element i holds i, so the expected text shows which elements were left out.
Value byte_run(int n) {
  Value::ByteArray b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

// The 16 pixel bytes do not match the stated size, so the summary must come from the number
// fields. The width is a Value so that a case can pass a double: 1920.0 is expected to print as 0.
Value image_dict(Value width) {
  return dict({{"VTR_Dict_Type", "Image"},
               {"width", width},
               {"height", 1080},
               {"channels", 4},
               {"bit_depth", 8},
               {"pixels", Value::ByteArray(16, 1)}});
}

TEST(Repr, Table) {
  struct Case {
    Value value;
    const char* text;
  };
  // Lists and float arrays longer than ten keep five elements at each end, byte arrays longer than
  // twenty keep ten: 25 list elements leave 25 - 10 = 15 more. Dicts print in key order and stop
  // after five entries.
  const Case cases[] = {
      {Value(), "None"},
      {true, "True"},
      {false, "False"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {1.0, "1"},
      {0.5, "0.5"},
      {2.0 / 3.0, "0.666667"},
      {1e6, "1e+06"},
      {1e8, "1e+08"},
      {123456.0, "123456"},
      {1e-5, "1e-05"},
      {-0.0, "-0"},
      {"it's\t\xe9", "'it\\'s\\t\\xe9'"},
      {"a\\b\n\r\x01\x7f~ ", "'a\\\\b\\n\\r\\x01\\x7f~ '"},
      {"", "''"},
      {list({1, 2.5, Value(), true}), "[1, 2.5, None, True]"},
      {Value::empty_list(), "[]"},
      {ints(0, 9), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
      {ints(0, 10), "[0, 1, 2, 3, 4, ..., 1 more ..., 6, 7, 8, 9, 10]"},
      {ints(0, 24), "[0, 1, 2, 3, 4, ..., 15 more ..., 20, 21, 22, 23, 24]"},
      {byte_run(0), "array([], dtype=uint8)"},
      {byte_run(20),
       "array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19], "
       "dtype=uint8)"},
      {byte_run(21),
       "array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ..., 1 more ..., 11, 12, 13, 14, 15, 16, 17, 18, "
       "19, 20], dtype=uint8)"},
      {Value::ByteArray{255}, "array([255], dtype=uint8)"},
      {Value::FloatArray{0.5f, -2.0f}, "array([0.500000, -2.000000], dtype=float32)"},
      {Value::FloatArray{}, "array([], dtype=float32)"},
      {Value::FloatArray(11, 1.25f),
       "array([1.250000, 1.250000, 1.250000, 1.250000, 1.250000, ..., 1 more ..., 1.250000, "
       "1.250000, 1.250000, 1.250000, 1.250000], dtype=float32)"},
      {Value::empty_dict(), "{}"},
      {dict({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}),
       "{'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5}"},
      {dict({{"g", 7}, {"f", 6}, {"e", 5}, {"d", 4}, {"c", 3}, {"b", 2}, {"a", 1}}),
       "{'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5, ..., 2 more}"},
      // Keys are escaped as strings are: an engine's key cannot end the log
      // line and write one of its own.
      {dict({{"it's", "it's"}}), "{'it\\'s': 'it\\'s'}"},
      {dict({{"x\n[2026-01-01 00:00:00.000000] [err] forged", 1}}),
       "{'x\\n[2026-01-01 00:00:00.000000] [err] forged': 1}"},
      {dict({{"\r\t\x1b\xff\\", Value()}}), "{'\\r\\t\\x1b\\xff\\\\': None}"},
      {image_dict(1920), "<Image: 1920x1080x4, bit_depth=8>"},
      {image_dict(1920.0), "<Image: 0x1080x4, bit_depth=8>"},
      {dict({{"result", dict({{"image", image_dict(2)}, {"n", list({})}})}}),
       "{'result': {'image': <Image: 2x1080x4, bit_depth=8>, 'n': []}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(c.value), c.text);
}

TEST(Repr, AFrameSizedValuePrintsAsAFewNumbers) {
  const Value frame(Value::FloatArray(3840u * 2160u * 3u, 0.25f));
  const std::string text = repr(frame);
  EXPECT_LT(text.size(), 200u);
  // 3840 * 2160 * 3 is 24883200 elements; ten are printed, which leaves 24883190.
  EXPECT_NE(text.find("24883190 more"), std::string::npos) << text;
}

}  // namespace
