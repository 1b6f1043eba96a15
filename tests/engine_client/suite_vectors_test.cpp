// Vectors of the msgpack-test-suite data set (vendored under data/ with its
// licence): every listed encoding of a value must decode to something that our
// encoder writes as one of that value's listed encodings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "test_util.h"
#include "vtr/wire.h"

namespace {

using VTR::Value;

struct Entry {
  std::vector<std::string> encodings;  // "cc-00" style
};

std::vector<Entry> load_entries() {
  std::ifstream in(VTR_TEST_DATA_DIR "/msgpack-test-suite.json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  std::vector<Entry> entries;
  const std::regex list_re(R"re("msgpack"\s*:\s*\[([^\]]*)\])re");
  const std::regex hex_re(R"re("([0-9a-f-]*)")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), list_re);
       it != std::sregex_iterator(); ++it) {
    Entry e;
    const std::string inner = (*it)[1];
    for (auto h = std::sregex_iterator(inner.begin(), inner.end(), hex_re);
         h != std::sregex_iterator(); ++h) {
      e.encodings.push_back((*h)[1]);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string dashed(const std::string& bytes) {
  std::string out = vtr_test::hex(bytes);
  for (char& c : out) {
    if (c == ' ') c = '-';
  }
  return out;
}

std::string undashed(std::string hex) {
  for (char& c : hex) {
    if (c == '-') c = ' ';
  }
  return vtr_test::unhex(hex);
}

bool is_ext_family(unsigned char first) {
  return (first >= 0xd4 && first <= 0xd8) || (first >= 0xc7 && first <= 0xc9);
}

TEST(SuiteVectors, DecodeThenEncodeGivesAListedForm) {
  const std::vector<Entry> entries = load_entries();
  ASSERT_EQ(entries.size(), 85u);  // the whole data set was read
  int checked = 0;
  for (const Entry& entry : entries) {
    for (const std::string& encoding : entry.encodings) {
      const std::string body = undashed(encoding);
      const Value v = vtr_test::decoded(body);
      const auto first = static_cast<unsigned char>(body[0]);
      if (is_ext_family(first)) {
        EXPECT_TRUE(v.is_none()) << encoding;  // ext and timestamps have no Value
      } else if (first == 0xcf && static_cast<unsigned char>(body[1]) >= 0x80) {
        // Above the int64 range the 64 bits are kept and read as negative.
        std::uint64_t bits = 0;
        for (int i = 1; i <= 8; ++i) bits = bits << 8 | static_cast<unsigned char>(body[i]);
        EXPECT_EQ(v, Value(static_cast<std::int64_t>(bits))) << encoding;
      } else {
        const std::string out = dashed(vtr_test::encoded(v));
        EXPECT_NE(std::find(entry.encodings.begin(), entry.encodings.end(), out),
                  entry.encodings.end())
            << encoding << " came back as " << out;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 233);
}

}  // namespace
