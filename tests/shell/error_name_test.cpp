/*
 * Checks how error codes and command numbers become the names used in log lines. error_name
 * consults several maps in a fixed order and falls back to UNKNOWN_ERROR, while command names come
 * from an array indexed by number.
 */
#include <gtest/gtest.h>

#include "orvanel/shell/core/error_names.h"

namespace orvanel::shell {
namespace {

TEST(ErrorName, Table) {
  struct Case {
    std::int32_t code;
    std::string expected;
  };
  // Suite codes are shown as four characters, highest byte first: 1394689636 is 0x53214664, which
  // reads S!Fd. The code -148 is 0xFFFFFF6C, so three raw 0xFF bytes come before the l.
  const Case cases[] = {
      {0, "PF_Err_NONE (0)"},
      {4, "PF_Err_OUT_OF_MEMORY (4)"},  // the effect map wins over A_Err_ALLOC
      {512, "PF_Err_INTERNAL_STRUCT_DAMAGED (512)"},
      {517, "PF_Interrupt_CANCEL (517)"},
      {518, "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT (518)"},
      {1, "A_Err_GENERIC (1)"},
      {13, "A_Err_MISSING_SUITE (13)"},
      {24, "A_Err_EFFECT_APPLY_FATAL (24)"},
      {1394689636, "kSPSuiteNotFoundError ('S!Fd')"},
      // Repeated codes keep the first name of the list.
      {558452048, "kASUnimplementedError ('!IMP')"},
      {1937010544, "kASUserCanceledError ('stop')"},
      {1397315187, "kSPBadSuiteInternalVersionError ('SIVs')"},
      {-148, std::string("kSPOutOfMemoryError ('\xFF\xFF\xFFl')")},
      {7, "UNKNOWN_ERROR (7)"},
      {-1, "UNKNOWN_ERROR (-1)"},
      {2147483647, "UNKNOWN_ERROR (2147483647)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_name(c.code), c.expected) << c.code;
}

TEST(ErrorName, MapSizes) {
  EXPECT_EQ(pf_error_names().size(), 9u);
  EXPECT_EQ(a_error_names().size(), 11u);
  EXPECT_EQ(sp_error_names().size(), 34u);
  // This map has a name for 0 too, yet error_name(0) gives PF_Err_NONE because the effect map goes
  // first.
  EXPECT_EQ(sp_error_names().at(0), "kASNoError");
}

// Samples spread over the array reveal an entry missing or added between them, which would shift
// the later names.
TEST(CommandNames, IndexedByCode) {
  EXPECT_STREQ(command_names[0], "PF_Cmd_ABOUT");
  EXPECT_STREQ(command_names[11], "PF_Cmd_RENDER");
  EXPECT_STREQ(command_names[13], "PF_Cmd_USER_CHANGED_PARAM");
  EXPECT_STREQ(command_names[24], "PF_Cmd_SMART_RENDER");
  EXPECT_STREQ(command_names[28], "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA");
  EXPECT_STREQ(command_names[34], "PF_Cmd_NUM_CMDS");
}

}  // namespace
}  // namespace orvanel::shell
