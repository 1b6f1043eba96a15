/*
 * Turns the bytes of a PiPL into a PiplInfo and compares it with what the effect reports at global
 * set-up. parse_pipl makes two passes: Reader walks the property list into a map by key, then the
 * helpers decode the properties by name. Malformed input throws std::runtime_error, so a returned
 * PiplInfo is complete; pipl_mismatches instead returns its differences as text.
 */
#include "orvanel/host/pipl_reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvanel::host {
namespace {

// A little-endian cursor over bytes it does not own, so the vector must outlive it. Each read
// checks the remaining length before it moves at_.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::uint32_t u32() {
    need(4);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return value;
  }
  std::uint16_t u16() {
    need(2);
    const auto value = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return value;
  }
  std::vector<std::uint8_t> take(std::size_t count) {
    need(count);
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return out;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  void need(std::size_t count) const {
    // Subtracting from the size cannot wrap, because at_ never passes the end. Adding a large
    // count to at_ could.
    if (bytes_.size() - at_ < count) throw std::runtime_error("PiPL is truncated");
  }
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

std::uint32_t u32_of(const std::vector<std::uint8_t>& data, const std::string& key) {
  if (data.size() < 4) throw std::runtime_error("PiPL property " + key + " is too short");
  // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would overflow
  // int. Bytes after the fourth are ignored.
  return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

std::string pascal_of(const std::vector<std::uint8_t>& data, const std::string& key) {
  // The first byte is the length: 5 needs at least 6 bytes of data. Anything after the text is
  // taken as padding.
  if (data.empty() || data[0] + 1u > data.size()) {
    throw std::runtime_error("PiPL property " + key + " is not a Pascal string");
  }
  return std::string(data.begin() + 1, data.begin() + 1 + data[0]);
}

std::string c_string_of(const std::vector<std::uint8_t>& data, const std::string& key) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == 0)
      return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(i));
  }
  throw std::runtime_error("PiPL property " + key + " is not a C string");
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// Puts the highest byte first, so 0x3842494D gives "8BIM". As Reader reads little-endian, the four
// characters stand in reverse order in the file.
std::string four_cc_text(std::uint32_t code) {
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
          static_cast<char>(code >> 8), static_cast<char>(code)};
}

PiplInfo parse_pipl(const std::vector<std::uint8_t>& bytes) {
  Reader in(bytes);
  if (in.u16() != 1) throw std::runtime_error("PiPL does not start with 1");
  if (in.u32() != 0) throw std::runtime_error("PiPL has an unknown version");
  const std::uint32_t count = in.u32();
  PiplInfo info;
  // An overstated count ends in the truncation error once the bytes run out, and an understated
  // one is caught by the done() check after the loop.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t vendor = in.u32();
    const std::string key = four_cc_text(in.u32());
    in.u32();  // property id
    const std::uint32_t length = in.u32();
    if (vendor != 0x3842494D) throw std::runtime_error("PiPL property " + key + " is not 8BIM's");
    if (length % 4 != 0) throw std::runtime_error("PiPL property " + key + " is not padded");
    // A repeated key replaces the earlier value, so the last property with that key counts.
    info.properties[key] = in.take(length);
  }
  if (!in.done()) throw std::runtime_error("PiPL has bytes after its last property");

  // The explicit return type makes this hand out a reference into the map; without it each call
  // would copy the bytes.
  const auto need = [&](const std::string& key) -> const std::vector<std::uint8_t>& {
    auto it = info.properties.find(key);
    if (it == info.properties.end()) throw std::runtime_error("PiPL has no " + key + " property");
    return it->second;
  };
  info.kind = u32_of(need("kind"), "kind");
  info.name = pascal_of(need("name"), "name");
  info.category = pascal_of(need("catg"), "catg");
  info.entry_point = c_string_of(need("8664"), "8664");
  info.match_name = pascal_of(need("eMNA"), "eMNA");
  const auto& pipl_version = need("ePVR");
  // The low half is the major version and the high half the minor: 0x00030002 gives major 2, minor
  // 3. The API version below is split the same way.
  info.pipl_version_major = static_cast<std::uint16_t>(u32_of(pipl_version, "ePVR") & 0xFFFF);
  info.pipl_version_minor = static_cast<std::uint16_t>(u32_of(pipl_version, "ePVR") >> 16);
  const std::uint32_t api = u32_of(need("eSVR"), "eSVR");
  info.api_version_major = static_cast<std::uint16_t>(api & 0xFFFF);
  info.api_version_minor = static_cast<std::uint16_t>(api >> 16);
  info.version = u32_of(need("eVER"), "eVER");
  info.info_flags = u32_of(need("eINF"), "eINF");
  info.out_flags = u32_of(need("eGLO"), "eGLO");
  info.out_flags2 = u32_of(need("eGL2"), "eGL2");
  info.ae_flags = u32_of(need("aeFL"), "aeFL");
  // The one property decoded here that may be absent; support_url is then left as it was.
  if (auto it = info.properties.find("eURL"); it != info.properties.end()) {
    info.support_url = pascal_of(it->second, "eURL");
  }
  // Tested last, so a PiPL of another kind that also lacks a required property is reported for the
  // missing property.
  if (info.kind != 0x65464B54) {
    throw std::runtime_error("PiPL kind is '" + four_cc_text(info.kind) + "', not an effect");
  }
  return info;
}

PiplInfo read_pipl_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open PiPL " + file.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  return parse_pipl(bytes);
}

// Gathers every difference instead of stopping at the first; an empty result means all three
// values agree. The set-up flags are cast to unsigned so that they compare and print as the same
// 32 bits.
std::vector<std::string> pipl_mismatches(const PiplInfo& pipl, const PF_OutData& setup) {
  std::vector<std::string> out;
  if (pipl.version != setup.my_version) {
    out.push_back("version: PiPL " + hex(pipl.version) + ", global set-up " +
                  hex(setup.my_version));
  }
  if (pipl.out_flags != static_cast<std::uint32_t>(setup.out_flags)) {
    out.push_back("out_flags: PiPL " + hex(pipl.out_flags) + ", global set-up " +
                  hex(static_cast<std::uint32_t>(setup.out_flags)));
  }
  if (pipl.out_flags2 != static_cast<std::uint32_t>(setup.out_flags2)) {
    out.push_back("out_flags2: PiPL " + hex(pipl.out_flags2) + ", global set-up " +
                  hex(static_cast<std::uint32_t>(setup.out_flags2)));
  }
  return out;
}

}  // namespace orvanel::host
