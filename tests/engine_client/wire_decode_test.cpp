/*
 * Checks what the decoder makes of MessagePack bodies, including many that the library's own
 * encoder does not produce. `Body` writes such bodies piece by piece, `decoded` reads them, and
 * the result is compared with a whole expected `Value`. Maps that count as images must come back
 * in the one form `canonical` builds, and `check_image_cases` also compares what the decode
 * prints. The later tests cover images nested in an answer, the difference from
 * `Image::from_value`, round trips and malformed input.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "test_util.h"
#include "vtr/image.h"
#include "vtr/repr.h"
#include "vtr/wire.h"

namespace {

using VTR::Value;
using vtr_test::decoded;
using vtr_test::dict;
using vtr_test::encoded;
using vtr_test::list;
using vtr_test::unhex;
using Bytes = Value::ByteArray;
using Floats = Value::FloatArray;

// Writes MessagePack by hand, so that a test can send what our encoder never
// would: integer keys, repeated keys, float 32, ext, entries in any order.
class Body {
 public:
  // Writes the header only. The caller must follow it with n keys and n values; nothing checks
  // this, which also lets a test leave a map open and append the rest later. The comma discards
  // the packer's result and returns the Body for chaining.
  Body& map(std::uint32_t n) { return pk_.pack_map(n), *this; }
  Body& array(std::uint32_t n) { return pk_.pack_array(n), *this; }
  Body& str(std::string_view s) {
    pk_.pack_str(static_cast<std::uint32_t>(s.size()));
    pk_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
    return *this;
  }
  // A literal passed here becomes a string that ends at its first zero byte, so data with zero
  // bytes has to come from `unhex`, which keeps the length.
  Body& bin(const std::string& b) {
    pk_.pack_bin(static_cast<std::uint32_t>(b.size()));
    pk_.pack_bin_body(b.data(), static_cast<std::uint32_t>(b.size()));
    return *this;
  }
  // The packer picks the shortest form that holds n, so longer forms of small numbers, such as "cc
  // 05" for 5, are spelled out with `unhex` instead.
  Body& i(std::int64_t n) { return pk_.pack_int64(n), *this; }
  // Floats are written raw: the library's packer turns whole numbers into integers.
  Body& f64(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    char out[9] = {static_cast<char>(0xcb)};
    // MessagePack wants the most significant byte first: k = 0 shifts by 56 and takes the top
    // byte, k = 7 shifts by 0. For 1.5, whose bits are 0x3ff8000000000000, the output is cb 3f f8
    // and six zero bytes.
    for (int k = 0; k < 8; ++k) out[1 + k] = static_cast<char>(bits >> (56 - 8 * k));
    buffer_.write(out, sizeof out);
    return *this;
  }
  Body& f32(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    char out[5] = {static_cast<char>(0xca)};
    // As for the double, with shifts 24, 16, 8 and 0: 1.5f has the bits 0x3fc00000 and gives ca 3f
    // c0 00 00.
    for (int k = 0; k < 4; ++k) out[1 + k] = static_cast<char>(bits >> (24 - 8 * k));
    buffer_.write(out, sizeof out);
    return *this;
  }
  Body& nil() { return pk_.pack_nil(), *this; }
  Body& value(const Value& v) { return VTR::encode_value(v, buffer_), *this; }
  // Returns a copy, so the bytes outlive the temporary Body at the end of a chain.
  std::string bytes() const { return std::string(buffer_.data(), buffer_.size()); }

 private:
  // Must stay declared before `pk_`: members are initialised in order of declaration, and the
  // packer is bound to this buffer. The raw writes of the float methods go to the same buffer and
  // so land in sequence with the packed items.
  msgpack::sbuffer buffer_;
  msgpack::packer<msgpack::sbuffer> pk_{buffer_};
};

// The canonical image dict for the given fields, as the decoder must give it.
Value canonical(std::int64_t w, std::int64_t h, std::int64_t c, std::int64_t depth, double par,
                std::int64_t rowbytes, double downsample, Value pixels) {
  // All nine keys are present whatever the wire held. In the cases below an absent integer field
  // is expected as 0, and an absent aspect ratio or downsample as 1.0.
  return dict({{"VTR_Dict_Type", "Image"},
               {"width", w},
               {"height", h},
               {"channels", c},
               {"bit_depth", depth},
               {"pix_aspect_ratio", par},
               {"rowbytes", rowbytes},
               {"downsample", downsample},
               {"pixels", pixels}});
}

TEST(DecodeValue, ReversesTheEncoderForEveryKind) {
  // FloatArray is left out because it does not come back as itself; the next test shows it
  // returning as Bytes.
  const Value cases[] = {
      Value(),
      true,
      false,
      0,
      -33,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      1.5,
      "text \xff",
      Bytes{0, 1, 255},
      list({1, list({"nested"}), dict({{"k", Value()}})}),
      dict({{"a", 1}, {"", 2}, {"\xe9", list({})}}),
  };
  for (const Value& v : cases) EXPECT_EQ(decoded(encoded(v)), v) << VTR::repr(v);
}

TEST(DecodeValue, FamiliesTheEncoderNeverWrites) {
  struct Case {
    const char* name;
    std::string body;
    Value expected;
  };
  // A dropped key must take its value with it, or the next value would be read as a key. The uint
  // 64 ending in fe keeps its 64 bits and reads as -2 in two's complement. The float array shows
  // its wire layout: 1.0f is 0x3f800000 and appears as 00 00 80 3f, low byte first. In the last
  // case the byte after the first complete object is ignored.
  const Case cases[] = {
      {"float 32", Body().f32(1.5f).bytes(), 1.5},
      {"fixext", unhex("d4 01 02"), Value()},
      {"ext 8", unhex("c7 02 05 aa bb"), Value()},
      {"uint 64 above int64", unhex("cf ff ff ff ff ff ff ff fe"), -2},
      {"uint 8 for a small number", unhex("cc 05"), 5},
      {"int 64 for a small number", unhex("d3 00 00 00 00 00 00 00 07"), 7},
      {"float array comes back as bytes", encoded(Floats{1.0f, 2.0f, 3.0f}),
       Bytes{0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}},
      {"integer keys are dropped", Body().map(2).i(1).str("one").str("x").i(2).bytes(),
       dict({{"x", 2}})},
      {"nil and array keys are dropped",
       Body().map(3).nil().i(1).array(0).i(2).str("y").i(3).bytes(), dict({{"y", 3}})},
      {"a repeated key keeps the last value",
       Body().map(3).str("k").i(1).str("j").i(0).str("k").str("last").bytes(),
       dict({{"j", 0}, {"k", "last"}})},
      {"two objects: the first", unhex("01 02"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.body), c.expected) << c.name;
}

struct ImageCase {
  const char* name;
  std::string body;
  Value expected;
  const char* printed;  // standard output of the decode
};

void check_image_cases(const std::vector<ImageCase>& cases) {
  for (const ImageCase& c : cases) {
    // The capture spans the decode alone. It has to end before the values are compared, since
    // gtest reports failures on standard output too, and before the next round starts another
    // capture.
    testing::internal::CaptureStdout();
    const Value v = decoded(c.body);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    EXPECT_EQ(v, c.expected) << c.name << ": " << VTR::repr(v);
  }
}

// A map becomes an image through its tag or through having all five image keys. The depth then
// decides how pixels are read: 8 wants a bin and gives Bytes, while other depths take a bin of
// floats or a list of numbers and give Floats. Pixels that are absent or of the wrong type leave
// empty Bytes and print a line, but the decode still succeeds.
TEST(DecodeValue, ImageMapsBecomeCanonicalImageDicts) {
  // The same eight bytes serve several cases: 00 00 80 3f is 1.0f and 00 00 00 c0 is -2.0f, low
  // byte first.
  const std::string two_floats = unhex("00 00 80 3f 00 00 00 c0");
  // Integer fields keep 16 bits: 65537 is 0x10001 and gives 1, and -1 gives 65535. The depth is
  // tested before that cut, so 65544 (0x10008) selects floats although 8 is stored. A bin of 11
  // bytes holds two floats and three spare bytes; a bin of one byte holds no float, so the Float
  // depth 8.0 ends with empty Floats and no message. The ratio 0.9 passes through a float, hence
  // double{0.9f}, while the Int downsample 2 is refused and leaves 1.0.
  check_image_cases({
      {"untagged map of image shape; extra keys dropped",
       Body()
           .map(6)
           .str("name")
           .str("n")
           .str("width")
           .i(2)
           .str("height")
           .i(1)
           .str("channels")
           .i(1)
           .str("bit_depth")
           .i(8)
           .str("pixels")
           .bin("\x01\x02")
           .bytes(),
       canonical(2, 1, 1, 8, 1.0, 0, 1.0, Bytes{1, 2}), ""},
      {"tagged, only a width",
       Body().map(2).str("VTR_Dict_Type").str("Image").str("width").i(4).bytes(),
       canonical(4, 0, 0, 0, 1.0, 0, 1.0, Bytes{}), "Error: pixels is not a binary or array\n"},
      {"depth 32, bin pixels read as little-endian floats",
       Body()
           .map(5)
           .str("width")
           .i(2)
           .str("height")
           .i(1)
           .str("channels")
           .i(1)
           .str("bit_depth")
           .i(32)
           .str("pixels")
           .bin(two_floats)
           .bytes(),
       canonical(2, 1, 1, 32, 1.0, 0, 1.0, Floats{1.0f, -2.0f}), ""},
      {"odd trailing bytes ignored",
       Body()
           .map(2)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("pixels")
           .bin(two_floats + "xyz")
           .bytes(),
       canonical(0, 0, 0, 0, 1.0, 0, 1.0, Floats{1.0f, -2.0f}), ""},
      {"float fields: Float narrowed, Int refused",
       Body()
           .map(4)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("downsample")
           .i(2)
           .str("pix_aspect_ratio")
           .f64(0.9)
           .str("pixels")
           .array(0)
           .bytes(),
       canonical(0, 0, 0, 0, double{0.9f}, 0, 1.0, Floats{}), ""},
      {"integer fields: low 16 bits; Float gives 0",
       Body()
           .map(5)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("width")
           .i(65537)
           .str("height")
           .f64(3.0)
           .str("rowbytes")
           .i(-1)
           .str("pixels")
           .array(0)
           .bytes(),
       canonical(1, 0, 0, 0, 1.0, 65535, 1.0, Floats{}), ""},
      {"depth 8 wants a bin",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("bit_depth")
           .i(8)
           .str("pixels")
           .array(1)
           .i(1)
           .bytes(),
       canonical(0, 0, 0, 8, 1.0, 0, 1.0, Bytes{}), "Error: pixels is not a binary\n"},
      {"depth 8 and no pixels",
       Body().map(2).str("VTR_Dict_Type").str("Image").str("bit_depth").i(8).bytes(),
       canonical(0, 0, 0, 8, 1.0, 0, 1.0, Bytes{}), "Error: pixels is not a binary\n"},
      {"a list of numbers; other elements skipped",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("bit_depth")
           .i(16)
           .str("pixels")
           .array(5)
           .i(1)
           .f32(2.5f)
           .str("x")
           .nil()
           .i(-4)
           .bytes(),
       canonical(0, 0, 0, 16, 1.0, 0, 1.0, Floats{1.0f, 2.5f, -4.0f}), ""},
      // The byte test reads 32 bits of the depth: 2^32 + 8 is 8, 65544 is not.
      {"depth 2^32 + 8 takes bytes",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("bit_depth")
           .i(4294967304)
           .str("pixels")
           .bin("\x05")
           .bytes(),
       canonical(0, 0, 0, 8, 1.0, 0, 1.0, Bytes{5}), ""},
      {"depth 65544 takes floats",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("bit_depth")
           .i(65544)
           .str("pixels")
           .bin(two_floats)
           .bytes(),
       canonical(0, 0, 0, 8, 1.0, 0, 1.0, Floats{1.0f, -2.0f}), ""},
      {"depth given as a Float is not 8",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("bit_depth")
           .f64(8.0)
           .str("pixels")
           .bin("\x05")
           .bytes(),
       canonical(0, 0, 0, 0, 1.0, 0, 1.0, Floats{}), ""},
      {"the last of repeated pixels",
       Body()
           .map(4)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("bit_depth")
           .i(8)
           .str("pixels")
           .bin("\x01")
           .str("pixels")
           .bin("\x02")
           .bytes(),
       canonical(0, 0, 0, 8, 1.0, 0, 1.0, Bytes{2}), ""},
  });
}

TEST(DecodeValue, TagSearchGoesInWireOrder) {
  // This map stays a plain Dict with its "name" key, which an image would lose. The tag reads
  // "Image" only because the last of the repeated keys is the one kept.
  const Value plain = dict({{"VTR_Dict_Type", "Image"}, {"name", 1}});
  // The walk stops at the first tag whose value is a str. With 5 and then "Image" it goes past the
  // Int and finds an image; with "Other" and then "Image" it stops at "Other", and the map lacks
  // the image keys too. Four of the five keys are not enough, so the last map keeps its entries
  // unchanged and prints nothing about pixels.
  check_image_cases({
      {"a non-str tag value is passed over",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .i(5)
           .str("VTR_Dict_Type")
           .str("Image")
           .str("name")
           .i(1)
           .bytes(),
       canonical(0, 0, 0, 0, 1.0, 0, 1.0, Bytes{}), "Error: pixels is not a binary or array\n"},
      // The first str ends the walk even though the last one is kept in the Dict.
      {"the first str tag decides",
       Body()
           .map(3)
           .str("VTR_Dict_Type")
           .str("Other")
           .str("VTR_Dict_Type")
           .str("Image")
           .str("name")
           .i(1)
           .bytes(),
       plain, ""},
      {"another tag and no image shape",
       Body().map(2).str("VTR_Dict_Type").str("Mask").str("pixels").bin("ab").bytes(),
       dict({{"VTR_Dict_Type", "Mask"}, {"pixels", Bytes{'a', 'b'}}}), ""},
      {"four of the five keys",
       Body()
           .map(4)
           .str("width")
           .i(1)
           .str("height")
           .i(1)
           .str("channels")
           .i(1)
           .str("pixels")
           .bin("a")
           .bytes(),
       dict({{"width", 1}, {"height", 1}, {"channels", 1}, {"pixels", Bytes{'a'}}}), ""},
  });
}

TEST(DecodeValue, ImagesAreNormalisedAtAnyDepth) {
  const std::string image = Body()
                                .map(2)
                                .str("VTR_Dict_Type")
                                .str("Image")
                                .str("pixels")
                                .bin(unhex("00 00 80 3f"))
                                .bytes();
  // The map gives no depth, so its four pixel bytes are read as the single float 1.0f.
  const Value canon = canonical(0, 0, 0, 0, 1.0, 0, 1.0, Floats{1.0f});
  // MessagePack containers carry a count and no end mark, so separately written pieces can simply
  // be joined. The outer map has "error" and "result"; the inner one has "image", filled by the
  // first copy of `image`, and "frames", whose array takes the other two.
  const std::string answer = Body().map(2).str("error").str("").str("result").bytes() +
                             Body().map(2).str("image").bytes() + image +
                             Body().str("frames").array(2).bytes() + image + image;
  const Value expected =
      dict({{"error", ""}, {"result", dict({{"image", canon}, {"frames", list({canon, canon})}})}});
  EXPECT_EQ(decoded(answer), expected);
  EXPECT_EQ(decoded(answer).get_path("result.image"), canon);
}

TEST(DecodeValue, LenientFromValueAgainstTheStrictDecoder) {
  // The same dict read both ways: from_value accepts an Int for the float
  // fields, the decoder does not.
  const Value sent = dict({{"width", 1},
                           {"height", 1},
                           {"channels", 1},
                           {"bit_depth", 8},
                           {"downsample", 2},
                           {"pix_aspect_ratio", 3},
                           {"pixels", Bytes{9}}});
  // Read straight from the Dict, without the wire, so the Ints 2 and 3 reach `from_value` and are
  // converted.
  const VTR::Image lenient = VTR::Image::from_value(sent);
  EXPECT_EQ(lenient.downsample, 2.0f);
  EXPECT_EQ(lenient.pix_aspect_ratio, 3.0f);
  // The five image keys make the decoder normalise the map first. It refuses the two Ints and puts
  // 1.0 in their place, so `from_value` never sees 2 or 3. The pixels, a bin at depth 8, are the
  // same both ways.
  const VTR::Image strict = VTR::Image::from_value(decoded(encoded(sent)));
  EXPECT_EQ(strict.downsample, 1.0f);
  EXPECT_EQ(strict.pix_aspect_ratio, 1.0f);
  EXPECT_EQ(strict.pixels, lenient.pixels);
}

TEST(DecodeValue, ImagesSurviveARoundTrip) {
  VTR::Image bytes(3, 2, 3, 8, 0.5f, 12, 2.0f);
  // The pixels are a variant: depth 8 must have selected bytes here and depth 32 floats below, or
  // `std::get` throws.
  auto& b = std::get<std::vector<std::uint8_t>>(bytes.pixels);
  // 13 has no factor in common with 256, so the first 256 bytes all differ and a shifted or
  // swapped byte would show.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13);
  EXPECT_EQ(decoded(encoded(bytes.to_value())), bytes.to_value());

  VTR::Image floats(2, 2, 3, 32, 1.0f, 24, 1.0f);
  auto& f = std::get<std::vector<float>>(floats.pixels);
  // Starts at -1 and rises by a third, so there are negative values and fractions that a float can
  // only round. The comparison is still exact, because the pixels travel as raw float bits, and
  // the depth of 32 makes the decoder read the bin as floats again.
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i) / 3.0f - 1.0f;
  EXPECT_EQ(decoded(encoded(floats.to_value())), floats.to_value());
}

TEST(DecodeBody, MalformedBodiesRaiseTheLibraryText) {
  struct Case {
    const char* name;
    std::string body;
    const char* what;
  };
  // The map header 82 promises two entries and one follows; a5 promises five bytes of text and two
  // follow. Both count as too little input, as does an empty body. The byte c1 is assigned to no
  // type in MessagePack, so it is a parse error, at the top or inside a list.
  const Case cases[] = {
      {"empty", "", "insufficient bytes"},
      {"cut inside a map", unhex("82 a1 61 01"), "insufficient bytes"},
      {"cut inside a string", unhex("a5 68 69"), "insufficient bytes"},
      {"reserved byte", unhex("c1"), "parse error"},
      {"reserved byte inside a list", unhex("92 01 c1"), "parse error"},
  };
  for (const Case& c : cases) {
    // Caught by hand because the text is compared as well as the type. An exception not derived
    // from `std::runtime_error` would pass this handler and fail the test.
    try {
      (void)decoded(c.body);
      // Reached only if the decode returned; the loop then goes on to the remaining cases.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what) << c.name;
    }
  }
}

}  // namespace
