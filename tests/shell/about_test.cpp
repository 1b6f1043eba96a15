/*
 * Sends the About command through the real handlers and dispatcher by way of a substitute host.
 * The tests compare the return message, the log and the number of suites still held for After
 * Effects, for Premiere and for a host without the ANSI suite.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "orvanel/host/substitute_host.h"
#include "orvanel/shell/dispatch.h"

namespace orvanel::shell {
namespace {

PF_Err plugin_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                    PF_LayerDef* output, void* extra) {
  return dispatch_command(plugin_handlers(), cmd, in, out, params, output, extra);
}

TEST(About, AfterEffectsShowsNameVersionAndDescription) {
  orvanel::testing::LogCapture log;
  host::SubstituteHost host(plugin_entry);
  EXPECT_EQ(host.about(), PF_Err_NONE);
  // The carriage return is the line break inside the host's message.
  EXPECT_STREQ(host.last_out().return_msg,
               "Orvanel, v0.2.2\rReplaces some faces in a video with others while maintaining "
               "consistency");
  EXPECT_EQ(host.suites_held(), 0);
}

TEST(About, PremiereWritesNothing) {
  orvanel::testing::LogCapture log;
  host::SubstituteHost host(plugin_entry, {.appl_id = PF_APPL_ID_PREMIERE});
  EXPECT_EQ(host.about(), PF_Err_NONE);
  EXPECT_STREQ(host.last_out().return_msg, "");
  // An empty message alone would not show that the formatting callback was left alone.
  EXPECT_FALSE(host.was_called("sprintf"));
}

TEST(About, MissingAnsiSuite) {
  orvanel::testing::LogCapture log;
  host::SubstituteHost host(plugin_entry);
  host.withhold_suite(kPFANSISuite);
  // The suite failure is thrown, so its code reaches the host.
  EXPECT_EQ(host.about(), 13);
  EXPECT_STREQ(host.last_out().return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"err: Try Catch Exception code at event "
                                                  "PF_Cmd_ABOUT is A_Err_MISSING_SUITE (13)"});
}

}  // namespace
}  // namespace orvanel::shell
