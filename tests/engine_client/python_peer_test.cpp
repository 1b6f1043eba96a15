// The encoder and decoder against an independent MessagePack implementation:
// Debian's python3-msgpack, run through tests/engine_client/msgpack_peer.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "test_util.h"
#include "vtr/image.h"
#include "vtr/wire.h"

namespace {

namespace fs = std::filesystem;
using VTR::Value;
using vtr_test::dict;
using vtr_test::list;

// Each test gets an empty folder of its own, through which the two sides exchange one file per
// case, named after the case with ".bin" added. run_peer gives the script a mode and that folder,
// so files it is to decode must be written before the run, and files it encodes can be read only
// after it.
class PeerTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the finished name
    // is read back from the same string.
    std::string pattern = (fs::temp_directory_path() / "vtr-peer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the peer and returns its standard output; the test fails if it fails.
  std::string run_peer(const char* mode) {
    // The shell that popen starts splits on spaces, so the paths are quoted; the mode stands bare
    // and must be a plain word.
    const std::string command = std::string("'") + VTR_TEST_PYTHON + "' '" + VTR_TEST_PEER_SCRIPT +
                                "' " + mode + " '" + dir_.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {};
    std::string out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    // pclose waits for the script and gives its wait status, which is 0 only if it exited with 0.
    // The check is not fatal, so the output gathered so far is still returned and compared.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / (name + ".bin"), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

Value numbered_list(int n) {
  Value l = Value::empty_list();
  for (int i = 0; i < n; ++i) l.append(i);
  return l;
}

// Each value is encoded into its own file and Python's text for it is compared exactly. Sizes are
// chosen around MessagePack's short forms: 16 entries are one more than a one-byte list or map
// header can count, and 40 bytes are past the 31 of a short string.
TEST_F(PeerTest, PythonReadsWhatWeEncode) {
  VTR::Image image(2, 1, 1, 8, 1.0f, 2, 1.0f);
  std::get<std::vector<std::uint8_t>>(image.pixels) = {7, 200};
  Value sixteen = Value::empty_dict();
  // Keys go in from 'p' down to 'a', so 'a' holds 15. The expected text starts with 'a', which
  // shows that the wire order is key order and not insertion order.
  for (int i = 0; i < 16; ++i) sixteen[std::string(1, static_cast<char>('p' - i))] = i;

  // Python's repr tells int from float and str from bytes, and shows dict
  // entries in wire order.
  const std::map<std::string, std::pair<Value, std::string>> cases = {
      {"none", {Value(), "None"}},
      {"bools", {list({true, false}), "[True, False]"}},
      {"ints",
       {list({200, -33, std::int64_t{4294967296}, std::numeric_limits<std::int64_t>::min(),
              std::numeric_limits<std::int64_t>::max()}),
        "[200, -33, 4294967296, -9223372036854775808, 9223372036854775807]"}},
      {"floats", {list({1.0, -0.0, 0.1, 1e300, 2.0}), "[1.0, -0.0, 0.1, 1e+300, 2.0]"}},
      {"strings",
       {list({"h\xc3\xa9llo", std::string(40, 'x')}),
        "['h\xc3\xa9llo', 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx']"}},
      {"bytes", {Value(Value::ByteArray{0, 1, 255}), "b'\\x00\\x01\\xff'"}},
      {"float_array",
       {Value(Value::FloatArray{1.0f, -2.0f}), "b'\\x00\\x00\\x80?\\x00\\x00\\x00\\xc0'"}},
      {"nested", {list({1, "a", Value(), list({2.5})}), "[1, 'a', None, [2.5]]"}},
      {"key_order", {dict({{"b", 2}, {"a", 1}, {"B", 0}}), "{'B': 0, 'a': 1, 'b': 2}"}},
      {"array16", {numbered_list(16), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]"}},
      {"map16",
       {sixteen,
        "{'a': 15, 'b': 14, 'c': 13, 'd': 12, 'e': 11, 'f': 10, 'g': 9, 'h': 8, 'i': 7, 'j': 6, "
        "'k': 5, 'l': 4, 'm': 3, 'n': 2, 'o': 1, 'p': 0}"}},
      {"image",
       {image.to_value(),
        "{'VTR_Dict_Type': 'Image', 'bit_depth': 8, 'channels': 1, 'downsample': 1.0, "
        "'height': 1, 'pix_aspect_ratio': 1.0, 'pixels': b'\\x07\\xc8', 'rowbytes': 2, "
        "'width': 2}"}},
  };
  // The stream closes at the end of each round, so every file is complete before the script opens
  // it.
  for (const auto& [name, c] : cases) {
    std::ofstream out(dir_ / (name + ".bin"), std::ios::binary);
    const std::string body = vtr_test::encoded(c.first);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }

  std::istringstream lines(run_peer("decode"));
  std::map<std::string, std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    // A line is the case's name, a tab and the repr; splitting at the first tab leaves the rest of
    // the line whole.
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    seen[line.substr(0, tab)] = line.substr(tab + 1);
  }
  // Checked before the lookups below, since seen[name] would add an empty entry for a name that
  // the script left out.
  ASSERT_EQ(seen.size(), cases.size());
  for (const auto& [name, c] : cases) EXPECT_EQ(seen[name], c.second) << name;
}

// Here the script writes the files and the decoder reads them; its standard output is not used.
TEST_F(PeerTest, WeReadWhatPythonEncodes) {
  run_peer("encode");
  const Value floats(Value::FloatArray{1.0f, -2.0f, 0.5f});
  // Three float samples of 4 bytes make the 12 rowbytes. The samples are expected back as a float
  // array, not as raw bytes.
  const Value tagged = dict({{"VTR_Dict_Type", "Image"},
                             {"width", 3},
                             {"height", 1},
                             {"channels", 1},
                             {"bit_depth", 32},
                             {"pix_aspect_ratio", 1.0},
                             {"rowbytes", 12},
                             {"downsample", 0.5},
                             {"pixels", floats}});
  const Value untagged = dict({{"VTR_Dict_Type", "Image"},
                               {"width", 2},
                               {"height", 1},
                               {"channels", 3},
                               {"bit_depth", 8},
                               {"pix_aspect_ratio", 1.0},
                               {"rowbytes", 0},
                               {"downsample", 1.0},
                               {"pixels", Value::ByteArray{1, 2, 3, 4, 5, 6}}});
  // The keys run from k00 to k15, zero-padded below ten, and again pass the 15 entries of a short
  // map header.
  Value sixteen = Value::empty_dict();
  for (int i = 0; i < 16; ++i) sixteen[(i < 10 ? "k0" : "k") + std::to_string(i)] = i;
  // Twenty characters of two bytes each make 40 bytes. MessagePack counts bytes, so this needs the
  // longer string header although 20 would fit the short one.
  std::string e_acute;
  for (int i = 0; i < 20; ++i) e_acute += "\xc3\xa9";

  // Some inputs have no exact counterpart in Value, and the table fixes what they become:
  // uint64_max is expected as -1 and uint64_above_int64 as the lowest int64, the same 64 bits read
  // as signed; ext is expected as none; and of the repeated keys the value "last" is kept.
  const std::map<std::string, Value> cases = {
      {"float32", 1.5},
      {"float64_whole", 2.0},
      {"ext", Value()},
      {"uint64_max", -1},
      {"uint64_above_int64", std::numeric_limits<std::int64_t>::min()},
      {"int64_min", std::numeric_limits<std::int64_t>::min()},
      {"integer_keys", dict({{"x", 2}})},
      {"repeated_keys", dict({{"k", "last"}, {"j", 0}})},
      {"nested_images",
       dict({{"error", ""},
             {"result", dict({{"image", tagged},
                              {"frames", list({untagged, dict({{"list", list({tagged})}})})}})}})},
      {"str8_bin16", dict({{"s", e_acute}, {"b", Value::ByteArray(300, 0)}})},
      {"array16_map16", dict({{"l", numbered_list(20)}, {"m", sixteen}})},
      {"two_objects", 7},
  };
  // Decoding must print nothing, even for the odd inputs. A failed comparison in the loop is
  // printed into this capture too, and then fails the last check as well.
  testing::internal::CaptureStdout();
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(vtr_test::decoded(read(name)), expected) << name;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
