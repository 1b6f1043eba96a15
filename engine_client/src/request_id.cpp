/*
 * Builds a random 36-character id in the version 4 UUID layout, seeding a fresh generator on each
 * call.
 */
#include <random>
#include <string>

#include "vtr/rest.h"

namespace VTR {

std::string make_request_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device entropy;
  std::mt19937 generator(entropy());
  std::string id;
  id.reserve(36);
  const auto digits = [&](int count) {
    // The top four bits of a 32-bit draw index one digit.
    for (int i = 0; i < count; ++i) id += kHex[generator() >> 28];
  };
  digits(8);
  id += '-';
  digits(4);
  id += "-4";
  digits(3);
  id += '-';
  id += kHex[8 + (generator() >> 30)];  // the variant: 8, 9, a or b
  digits(3);
  id += '-';
  digits(12);
  return id;
}

}  // namespace VTR
