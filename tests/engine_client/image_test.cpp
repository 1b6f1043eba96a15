/*
 * Pins down how an Image sizes its sample storage, turns into a dict Value and is read back from
 * one. Depth 8 keeps samples as bytes, while 16 and 32 keep them as floats, so the tests cover
 * both alternatives of the pixels variant. Writing is checked entry by entry and then by a round
 * trip; reading is also fed absent, mistyped and oversized fields, which must yield defaults or
 * cut values rather than errors.
 */
#include "vtr/image.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using VTR::Image;
using VTR::Value;
using vtr_test::dict;
using vtr_test::list;
using Bytes = std::vector<std::uint8_t>;
using Floats = std::vector<float>;

TEST(Image, DefaultsAndSizedStorage) {
  const Image none;
  EXPECT_EQ(std::get<Bytes>(none.pixels).size(), 0u);
  EXPECT_EQ(none.width + none.height + none.channels + none.bit_depth + none.rowbytes, 0);
  EXPECT_EQ(none.pix_aspect_ratio, 1.0f);
  EXPECT_EQ(none.downsample, 1.0f);

  // 4 * 2 * 3 gives 24 samples; the odd rowbytes of 999 is stored as given and has no say in the
  // size.
  const Image bytes(4, 2, 3, 8, 1.0f, 999, 1.0f);
  EXPECT_EQ(std::get<Bytes>(bytes.pixels), Bytes(24, 0));
  const Image floats(4, 2, 3, 32, 2.0f, 1, 0.5f);
  EXPECT_EQ(std::get<Floats>(floats.pixels), Floats(24, 0.0f));
  EXPECT_EQ(Image(4, 2, 3, 16, 1.0f, 0, 1.0f).sample_count(), 24u);
  EXPECT_EQ(floats.pix_aspect_ratio, 2.0f);
  EXPECT_EQ(floats.rowbytes, 1);
  EXPECT_EQ(floats.downsample, 0.5f);
}

TEST(Image, ToValueWritesTheNineEntries) {
  // The ratios 0.5 and 0.25 are exact in both float and double, so comparing them with the double
  // literals below involves no rounding.
  Image img(2, 1, 1, 8, 0.5f, 2, 0.25f);
  std::get<Bytes>(img.pixels) = {7, 9};
  const Value expected = dict({{"VTR_Dict_Type", "Image"},
                               {"width", 2},
                               {"height", 1},
                               {"channels", 1},
                               {"bit_depth", 8},
                               {"pix_aspect_ratio", 0.5},
                               {"rowbytes", 2},
                               {"downsample", 0.25},
                               {"pixels", Bytes{7, 9}}});
  EXPECT_EQ(img.to_value(), expected);

  Image f(1, 1, 2, 32, 1.0f, 8, 1.0f);
  std::get<Floats>(f.pixels) = {0.5f, -2.0f};
  EXPECT_EQ(f.to_value().get("pixels"), Value(Floats{0.5f, -2.0f}));
  EXPECT_EQ(f.to_value().get("bit_depth"), Value(32));

  // The rvalue form hands the very same storage over.
  const float* storage = std::get<Floats>(f.pixels).data();
  // A moved vector keeps its buffer, while a copy would have another address. The pointer has to
  // be taken before the move, which gives the storage away.
  const Value moved = std::move(f).to_value();
  EXPECT_EQ(moved.get("pixels").floats().data(), storage);
}

void expect_same_image(const Image& a, const Image& b) {
  // Comparing variants also compares which alternative they hold, so bytes never equal floats,
  // even when both are empty.
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.bit_depth, b.bit_depth);
  EXPECT_EQ(a.pix_aspect_ratio, b.pix_aspect_ratio);
  EXPECT_EQ(a.rowbytes, b.rowbytes);
  EXPECT_EQ(a.downsample, b.downsample);
}

TEST(Image, FromValueReversesToValue) {
  // 0.9 has no exact binary form, so this also checks that the ratio comes back as the very same
  // float.
  Image bytes(3, 2, 1, 8, 0.9f, 3, 2.0f);
  std::get<Bytes>(bytes.pixels) = {1, 2, 3, 4, 5, 255};
  expect_same_image(Image::from_value(bytes.to_value()), bytes);

  Image floats(1, 2, 1, 16, 1.5f, 8, 0.5f);
  std::get<Floats>(floats.pixels) = {-1.0f, 3.25f};
  expect_same_image(Image::from_value(floats.to_value()), floats);
}

// Builds the smallest dict these tests treat as an image and then overwrites or adds the given
// entries. It has no VTR_Dict_Type, so the cases that succeed also show that the tag isn't
// required.
Value image_dict_with(std::initializer_list<std::pair<std::string, Value>> changes) {
  Value v = dict({{"width", 2},
                  {"height", 1},
                  {"channels", 1},
                  {"bit_depth", 32},
                  {"pixels", Floats{1.0f, 2.0f}}});
  for (const auto& [k, val] : changes) v[k] = val;
  return v;
}

TEST(Image, FromValueTakesDefaultsForAbsentOrMistypedFields) {
  testing::internal::CaptureStdout();

  // An integer is accepted for a float field, but the string "2" isn't parsed and gives the
  // default of 1.
  EXPECT_EQ(Image::from_value(image_dict_with({{"downsample", 2}})).downsample, 2.0f);
  EXPECT_EQ(Image::from_value(image_dict_with({{"downsample", "2"}})).downsample, 1.0f);
  EXPECT_EQ(Image::from_value(image_dict_with({{"pix_aspect_ratio", 0.5}})).pix_aspect_ratio, 0.5f);
  // Only the low 16 bits are kept, 4464 here. In the next check 1.0 counts as mistyped for an
  // integer field, although it is a whole number.
  EXPECT_EQ(Image::from_value(image_dict_with({{"width", 70000}})).width, 70000 - 65536);
  EXPECT_EQ(Image::from_value(image_dict_with({{"height", 1.0}})).height, 0);

  struct PixelCase {
    const char* name;
    Value bit_depth;
    Value pixels;
    VTR::PixelData expected;
  };
  // Depth 8 takes bytes only; other kinds of pixels give an empty byte vector. At other depths
  // bytes are reinterpreted as floats, and a list keeps its numbers and drops the rest, so five
  // items become three samples. That these don't match the dict's 2 x 1 x 1 shape is accepted.
  const PixelCase cases[] = {
      // 10 bytes: two little-endian floats, the last 2 bytes ignored
      {"bytes as floats", 16, Bytes{0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 0xaa, 0xbb},
       Floats{1.0f, -2.0f}},
      {"float array, depth 8", 8, Floats{1.0f}, Bytes{}},
      {"list, depth 8", 8, list({1, 2}), Bytes{}},
      {"list of numbers", 32, list({1, 2.5, "x", Value(), -3}), Floats{1.0f, 2.5f, -3.0f}},
      {"string, depth 32", 32, "pixels", Bytes{}},
      {"bytes, depth 8", 8, Bytes{5, 6}, Bytes{5, 6}},
      // A depth of 65544 is 8 once cut to 16 bits: the field decides, as stored.
      {"wrapped depth", 65544, Bytes{5, 6}, Bytes{5, 6}},
  };
  for (const PixelCase& c : cases) {
    const Image img =
        Image::from_value(image_dict_with({{"bit_depth", c.bit_depth}, {"pixels", c.pixels}}));
    EXPECT_EQ(img.pixels, c.expected) << c.name;
  }

  // Not of image shape: the defaults, whatever the tag says.
  const Image not_image = Image::from_value(dict({{"VTR_Dict_Type", "Image"}, {"width", 5}}));
  // The given width of 5 is dropped too: a dict without the other image fields isn't read in part.
  EXPECT_EQ(not_image.width, 0);

  // The lenient reader writes nothing to standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
