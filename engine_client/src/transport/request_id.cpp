#include "vtr/request_id.h"

#include <random>

#include "vtr/rest.h"

namespace VTR {

std::string request_id_from_bits(const std::array<std::uint32_t, 4>& words) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t next_bit = 0;
  const auto take = [&](int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i, ++next_bit) {
      value = (value << 1) | ((words[next_bit / 32] >> (next_bit % 32)) & 1u);
    }
    return value;
  };
  std::string id;
  id.reserve(36);
  const auto digits = [&](int count) {
    for (int i = 0; i < count; ++i) id += kHex[take(4)];
  };
  digits(8);
  id += '-';
  digits(4);
  id += "-4";
  digits(3);
  id += '-';
  id += kHex[8 + take(2)];  // the variant: 8, 9, a or b
  digits(3);
  id += '-';
  digits(12);
  return id;
}

std::string make_request_id() {
  // Every bit of the id comes from the system's entropy source. A generator
  // seeded with one 32-bit value would allow only 2^32 distinct ids, so two
  // instances would share an id after some tens of thousands of them; and no
  // state is kept, so a forked host cannot hand the same ids to two processes.
  std::random_device entropy;
  return request_id_from_bits({entropy(), entropy(), entropy(), entropy()});
}

}  // namespace VTR
