/*
 * Pins down what callers rely on in VTRErr: it is a plain value outside the standard exception
 * hierarchy, its codes have fixed numbers, and each code has a fixed description.
 */
#include "vtr/error.h"

#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

namespace {

using VTR::VTRErr;
using VTR::VTRErrCode;

// Checked at compile time: with std::exception as a base, general handlers would swallow these
// errors.
static_assert(!std::is_base_of_v<std::exception, VTRErr>);
static_assert(!std::is_polymorphic_v<VTRErr>);
// The fixed underlying type also makes casting 17 or -1 to the enum below well defined.
static_assert(std::is_same_v<std::underlying_type_t<VTRErrCode>, std::int32_t>);

TEST(VTRErr, EscapesHandlersForStandardExceptions) {
  bool caught_as_standard = false;
  try {
    try {
      // The inner handler does not match, so the error travels on to the outer one.
      throw VTRErr(VTRErrCode::TimeoutExceeded, "30 seconds");
    } catch (const std::exception&) {
      caught_as_standard = true;
    }
  } catch (const VTRErr& e) {
    EXPECT_EQ(e.code, 13);
    EXPECT_EQ(e.message, "30 seconds");
    EXPECT_EQ(e.detail, "");
  }
  EXPECT_FALSE(caught_as_standard);
}

TEST(VTRErr, CopiesAllThreeFields) {
  const VTRErr original(VTRErrCode::ExceptionInPlugin, "line one\nline two",
                        "While doing the initial call");
  const VTRErr copy = original;
  EXPECT_EQ(copy.code, VTRErrCode::ExceptionInPlugin);
  EXPECT_EQ(copy.message, "line one\nline two");
  EXPECT_EQ(copy.detail, "While doing the initial call");
}

TEST(VTRErr, DescriptionTable) {
  // Position decides: code n is at index n - 1, so TimeoutExceeded, 13, is entry 12. An entry
  // inserted in the middle would shift all that follow.
  const char* const expected[] = {
      "Unknown error",
      "Could not create connection",
      "Error closing connection",
      "Connection failed",
      "Message is not Array",
      "Error decoding message",
      "Parameters not received",
      "Parameter not found",
      "Uncorrected value",
      "URI is not set",
      "Failed to load image",
      "Error decoding base-64 image",
      "Timeout exceeded",
      "Exception in plugin",
      "Installation error.",
      "VTR Version mismatch between lib and headers",
  };
  for (int code = 1; code <= 16; ++code) {
    EXPECT_EQ(VTR::error_description(static_cast<VTRErrCode>(code)), expected[code - 1]) << code;
  }
  EXPECT_EQ(VTRErr(VTRErrCode::ConnectionFailed, "x").description(), "Connection failed");
  // Just outside the range on both sides, numbers share the text of code 1.
  EXPECT_EQ(VTR::error_description(static_cast<VTRErrCode>(0)), "Unknown error");
  EXPECT_EQ(VTR::error_description(static_cast<VTRErrCode>(17)), "Unknown error");
  EXPECT_EQ(VTR::error_description(static_cast<VTRErrCode>(-1)), "Unknown error");
}

}  // namespace
