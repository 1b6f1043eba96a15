/*
 * Pins down the PiPL resource from both sides: the shipped file's bytes must equal what build_pipl
 * makes and match a hand-written table, and the host's parser must read the same file back. The
 * parsed values are then compared with the constants that global set-up reports, so the two cannot
 * drift apart unnoticed. Damaged copies of the file check the parser's error messages.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "orvanel/host/pipl_reader.h"
#include "orvanel/shell/effect_definition.h"
#include "orvanel/shell/pipl.h"

namespace orvanel::shell {
namespace {

// A file that cannot be opened yields an empty vector, which then fails the comparison with
// build_pipl.
std::vector<std::uint8_t> shipped_pipl() {
  std::ifstream in(ORVANEL_TEST_PIPL_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps embedded zeros only when the argument is an sv literal; a plain literal converts to a
// string_view that ends at its first zero.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Pipl, ShippedFileHasEveryPropertyInOrder) {
  const std::vector<std::uint8_t> file = shipped_pipl();
  ASSERT_EQ(file, build_pipl(ORVANEL_TEST_SUPPORT_URL));

  using namespace std::string_view_literals;
  const std::string url = ORVANEL_TEST_SUPPORT_URL;
  std::vector<std::uint8_t> url_data{static_cast<std::uint8_t>(url.size())};
  url_data.insert(url_data.end(), url.begin(), url.end());
  // Rounds up to a multiple of four with zeros: 20 characters plus the length byte make 21, padded
  // to 24.
  url_data.resize((url_data.size() + 3) / 4 * 4, 0);

  struct Property {
    std::string_view key_in_file;  // four characters, lowest byte first
    std::vector<std::uint8_t> data;
  };
  // Data is listed with its padding: a length byte 4, "DRVO" and three zeros make 8. Literals are
  // split after \x04 or \x0A because a following D or E would be read as another hex digit.
  const std::vector<Property> expected = {
      {"dnik", bytes("TKFe")},
      {"eman", bytes("\x07Orvanel")},
      {"gtac", bytes("\x04"
                     "DRVO\0\0\0"sv)},
      {"4668", bytes("EffectMain\0\0"sv)},
      {"46im", bytes("\x0A"
                     "EffectMain\0"sv)},
      {"46am", bytes("\x0A"
                     "EffectMain\0"sv)},
      {"RVPe", {2, 0, 0, 0}},
      {"RVSe", {13, 0, 28, 0}},
      {"REVe", {0x01, 0x10, 0x01, 0x00}},
      {"FNIe", {0, 0, 0, 0}},
      {"OLGe", {0x04, 0x00, 0x00, 0x06}},
      {"2LGe", {0x80, 0x14, 0x80, 0x08}},
      {"ANMe", bytes("\x07"
                     "DRORVAN")},
      {"LFea", {8, 0, 0, 0}},
      {"LRUe", url_data},
  };

  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    EXPECT_LE(at + n, file.size());
    std::vector<std::uint8_t> out(file.begin() + at, file.begin() + std::min(file.size(), at + n));
    at += n;
    return out;
  };
  // The 15 is the number of entries in `expected`, lowest byte first; change both together.
  EXPECT_EQ(take(10), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 15, 0, 0, 0}));
  for (const Property& p : expected) {
    EXPECT_EQ(take(4), bytes("MIB8")) << p.key_in_file;
    EXPECT_EQ(take(4), bytes(p.key_in_file));
    EXPECT_EQ(take(4), (std::vector<std::uint8_t>{0, 0, 0, 0})) << p.key_in_file;
    const auto length = take(4);
    // The length counts padding, and only its lowest byte may be non-zero, so this check suits
    // data below 256 bytes.
    EXPECT_EQ(length,
              (std::vector<std::uint8_t>{static_cast<std::uint8_t>(p.data.size()), 0, 0, 0}))
        << p.key_in_file;
    EXPECT_EQ(take(p.data.size()), p.data) << p.key_in_file;
  }
  EXPECT_EQ(at, file.size());
}

TEST(Pipl, HostReadsItAndComparesItWithGlobalSetup) {
  const host::PiplInfo info = host::parse_pipl(shipped_pipl());
  EXPECT_EQ(info.name, "Orvanel");
  EXPECT_EQ(info.category, "DRVO");
  EXPECT_EQ(info.entry_point, "EffectMain");
  EXPECT_EQ(info.match_name, "DRORVAN");
  EXPECT_EQ(info.api_version_major, 13);
  EXPECT_EQ(info.api_version_minor, 28);
  EXPECT_EQ(info.support_url, ORVANEL_TEST_SUPPORT_URL);

  PF_OutData setup{};
  setup.my_version = kEffectVersion;
  setup.out_flags = kOutFlags;
  setup.out_flags2 = kOutFlags2;
  EXPECT_TRUE(host::pipl_mismatches(info, setup).empty());
  // Sets bit 0x00020000, turning 0x06000004 into 0x06020004; out_flags2 stays equal and so must
  // not be reported.
  setup.out_flags |= PF_OutFlag_REFRESH_UI;
  setup.my_version = 0x00020000;
  EXPECT_EQ(host::pipl_mismatches(info, setup),
            (std::vector<std::string>{"version: PiPL 0x00011001, global set-up 0x00020000",
                                      "out_flags: PiPL 0x06000004, global set-up 0x06020004"}));
}

TEST(Pipl, MalformedResourcesAreRefusedWithAReason) {
  const auto good = shipped_pipl();
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto truncated = good;
  // The cut falls inside the last property's data, so its stated length exceeds what is left.
  truncated.resize(good.size() - 3);
  auto not_an_effect = good;
  // Offset 26 is the 10-byte header plus four 4-byte fields; "XKFe" then reads as 'eFKX'.
  not_an_effect[26] = 'X';  // first byte of the kind's data
  auto extra = good;
  extra.push_back(0);
  const Case cases[] = {
      {{}, "PiPL is truncated"},
      {truncated, "PiPL is truncated"},
      {not_an_effect, "PiPL kind is 'eFKX', not an effect"},
      {extra, "PiPL has bytes after its last property"},
  };
  for (const Case& c : cases) {
    try {
      host::parse_pipl(c.bytes);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace orvanel::shell
