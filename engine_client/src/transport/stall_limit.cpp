/*
 * Supplies the limit on silence for an attempt. Ordinary builds return the constant; with test
 * seams the environment is parsed on the first call and the result is kept for later ones.
 */
#include "stall_limit.h"

#ifdef ORVANEL_TEST_SEAMS
#include <charconv>
#include <cstdlib>
#include <string_view>
#endif

namespace VTR::detail {

#ifdef ORVANEL_TEST_SEAMS
namespace {

std::chrono::milliseconds read_stall_limit() {
  const char* text = std::getenv("ORVANEL_TEST_STALL_LIMIT_MS");
  if (text == nullptr) return kStallLimit;
  const std::string_view digits(text);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // The whole text must be a positive number: "250" gives 250 ms, while "250ms", "0" or a value
  // too large for long long falls back to kStallLimit.
  if (ec != std::errc() || end != digits.data() + digits.size() || ms <= 0) return kStallLimit;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::chrono::milliseconds stall_limit() {
  static const std::chrono::milliseconds limit = read_stall_limit();
  return limit;
}
#else
std::chrono::milliseconds stall_limit() {
  return kStallLimit;
}
#endif

}  // namespace VTR::detail
