/*
 * Builds the effect's PiPL resource as a byte vector, from the constants of the effect definition
 * and a support address. The writer puts down a header with an empty count, appends one padded
 * record per property, and fills in the count at the end. Integers are stored lowest byte first,
 * whatever the machine's own order.
 */
#include "orvanel/shell/pipl.h"

#include <cstring>
#include <stdexcept>

#include "orvanel/shell/effect_definition.h"

namespace orvanel::shell {
namespace {

// A four-character code as the 32-bit integer the resource stores: the
// first character in the highest byte.
constexpr std::uint32_t four_cc(const char (&code)[5]) {
  // The array type admits only four characters and their terminator. Each goes through unsigned
  // char, or a negative char would spread its sign over the higher bytes. "kind" gives 0x6B696E64,
  // which put32 stores as 64 6E 69 6B.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

class PiplWriter {
 public:
  PiplWriter() {
    put16(1);
    put32(0);
    // The count's place is remembered here, at offset 6 after the 2-byte and 4-byte fields,
    // because the number of properties is not known yet.
    count_at_ = bytes_.size();
    put32(0);
  }

  void property(const char (&key)[5], const std::vector<std::uint8_t>& data) {
    put32(four_cc("8BIM"));
    put32(four_cc(key));
    put32(0);
    // Rounds up to a multiple of 4: 5 bytes become 8, while 8 stay 8 and 0 stay 0. The stored
    // length is the padded one, and the added bytes are zeros.
    const std::size_t padded = (data.size() + 3) / 4 * 4;
    put32(static_cast<std::uint32_t>(padded));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.resize(bytes_.size() + (padded - data.size()), 0);
    ++count_;
  }

  // Call it once, after the last property: the buffer is moved out and the writer has no header
  // left to patch.
  std::vector<std::uint8_t> finish() {
    for (int i = 0; i < 4; ++i)
      bytes_[count_at_ + i] = static_cast<std::uint8_t>(count_ >> (8 * i));
    return std::move(bytes_);
  }

  static std::vector<std::uint8_t> u32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }
  static std::vector<std::uint8_t> two_u16(std::uint16_t major, std::uint16_t minor) {
    return {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(major >> 8),
            static_cast<std::uint8_t>(minor), static_cast<std::uint8_t>(minor >> 8)};
  }
  // One length byte, then the text without a terminator: "abc" becomes 03 61 62 63. A single byte
  // counts no further than 255, so longer text throws.
  static std::vector<std::uint8_t> pascal(const std::string& text) {
    if (text.size() > 255) throw std::length_error("PiPL string longer than 255 bytes");
    std::vector<std::uint8_t> data(text.size() + 1);
    data[0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(data.data() + 1, text.data(), text.size());
    return data;
  }
  static std::vector<std::uint8_t> c_string(const std::string& text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return data;
  }

 private:
  void put16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void put32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t count_at_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace

std::vector<std::uint8_t> build_pipl(const std::string& support_url) {
  using W = PiplWriter;
  PiplWriter pipl;
  pipl.property("kind", W::u32(four_cc("eFKT")));
  pipl.property("name", W::pascal(kEffectName));
  pipl.property("catg", W::pascal(kEffectCategory));
  // The same entry point name is stored in two forms: zero-terminated under this key, with a
  // length byte under the next two.
  pipl.property("8664", W::c_string(kEntryPointName));
  pipl.property("mi64", W::pascal(kEntryPointName));
  pipl.property("ma64", W::pascal(kEntryPointName));
  pipl.property("ePVR", W::two_u16(kPiplVersionMajor, kPiplVersionMinor));
  pipl.property("eSVR", W::two_u16(kApiVersionMajor, kApiVersionMinor));
  pipl.property("eVER", W::u32(kEffectVersion));
  pipl.property("eINF", W::u32(kPiplInfoFlags));
  // After Effects compares these flags with those the effect reports at global setup, so both must
  // come from the same values.
  pipl.property("eGLO", W::u32(static_cast<std::uint32_t>(kOutFlags)));
  pipl.property("eGL2", W::u32(static_cast<std::uint32_t>(kOutFlags2)));
  pipl.property("eMNA", W::pascal(kMatchName));
  pipl.property("aeFL", W::u32(kPiplAeFlags));
  // A support address over 255 bytes makes pascal throw, and no resource is returned.
  pipl.property("eURL", W::pascal(support_url));
  return pipl.finish();
}

}  // namespace orvanel::shell
