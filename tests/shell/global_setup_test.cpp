/*
 * Runs the plug-in's global set-up and set-down through the fixtures' host, as After Effects and
 * as Premiere, and checks what each leaves behind. A test first arranges the host (flags already
 * set, a suite withheld, a host function made to fail), then issues the command and reads the
 * returned out-data, the global record, the captured log and the host's counts of handles. Set-up
 * must come first where a test looks at the record, since that is what creates it.
 */
#include <algorithm>
#include <ctime>
#include <regex>

#include "orvanel/host/pipl_reader.h"
#include "orvanel/shell/effect_definition.h"
#include "orvanel/shell/params.h"
#include "plugin_fixture.h"
#include "vtr/rest.h"

namespace orvanel::shell {
namespace {

using orvanel::testing::PluginTest;
using orvanel::testing::PremierePluginTest;

// Looks at the first four log lines only, so set-up may log more after them. The size check guards
// the indexing; when it fails it leaves this helper, not the calling test.
void expect_banner(const std::vector<std::string>& lines, const std::string& host_text) {
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "info: Welcome!");
  EXPECT_EQ(lines[1], "info: Orvanel, v0.2.2 in " + host_text);
  // The whole line must match: only the build's name and the time may vary, and the time needs six
  // decimals and a numeric offset such as +02:00, so a trailing Z would fail.
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(
          R"(info: Build: \S+ \(dirty\) \[CI\] at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d)")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(info: vantir: \S+)"))) << lines[3];
}

TEST_F(PluginTest, GlobalSetupInAfterEffects) {
  // Flags the host had set before: out_flags are assigned, out_flags2 OR-ed.
  host_.set_out_flags_on_entry(0x10000001, 0x10000002);
  ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
  const PF_OutData out = host_.last_out();
  EXPECT_EQ(out.my_version, 0x00011001u);
  EXPECT_EQ(out.out_flags, 0x06000004);
  EXPECT_EQ(out.out_flags2, 0x08801480 | 0x10000002);
  EXPECT_EQ(out.flat_sdata_size, 16);
  PF_OutData as_declared = out;
  // Takes the host's own bits out again before the comparison with the PiPL: 0x18801482 becomes
  // 0x08801480. This loses nothing, as the two sets of bits do not overlap.
  as_declared.out_flags2 &= ~0x10000002;
  EXPECT_TRUE(
      host::pipl_mismatches(host::read_pipl_file(ORVANEL_TEST_PIPL_FILE), as_declared).empty());

  ASSERT_NE(record(), nullptr);
  // Registered under the match name, by which After Effects knows the effect.
  EXPECT_EQ(host_.registered_name(), "DRORVAN");
  EXPECT_EQ(record()->aegp_plugin_id, host_.registered_plugin_id());
  const auto client = record()->client.get();
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->initialised);
  EXPECT_EQ(client->plugin_id(), "Orvanel");
  EXPECT_EQ(client->plugin_version(), "0.2.2");
  EXPECT_TRUE(host_.supported_pixel_formats().empty());
  expect_banner(log_.lines(), "AE v13.28");
}

TEST_F(PremierePluginTest, GlobalSetupInPremiere) {
  ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
  // Premiere's own BGRA first ('bgra', 'BGra'), then ARGB ('argb', 'Argb', 'ARgb').
  EXPECT_EQ(
      host_.supported_pixel_formats(),
      (std::vector<PrPixelFormat>{0x61726762, 0x61724742, 0x62677261, 0x62677241, 0x62675241}));
  const auto calls = host_.calls();
  ASSERT_FALSE(calls.empty());
  // Clearing has to come before the formats are added, or it would drop them again.
  EXPECT_EQ(calls.front(), "ClearSupportedPixelFormats");
  // rfind with position 0 tests for a prefix only: no suite whose name begins with AEGP may be
  // requested here, and so the plug-in id below stays 0.
  for (const auto& suite : host_.suites_requested())
    EXPECT_EQ(suite.rfind("AEGP", 0), std::string::npos) << suite;
  EXPECT_EQ(record()->aegp_plugin_id, 0);
  expect_banner(log_.lines(), "Premiere v13.28");
}

TEST_F(PremierePluginTest, MissingPixelFormatSuiteStopsSetup) {
  host_.withhold_suite(kPFPixelFormatSuite);
  EXPECT_EQ(host_.global_setup(), 13);
  const PF_OutData out = host_.last_out();
  EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_EQ(out.out_flags, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_EQ(out.global_data, nullptr);
  // Set-up gives up before it allocates the global record, so there is no handle to hand back.
  EXPECT_EQ(host_.handle_counts().created, 0);
}

TEST_F(PluginTest, NoGlobalHandle) {
  host_.fail("host_new_handle", 0);
  // The host is told: an effect without its global record is no usable one.
  EXPECT_EQ(host_.global_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host_.last_out().global_data, nullptr);
  const auto setup_lines = log_.lines();
  // Two lines must exist before end() - 2 may be formed. The cause is logged first, then the
  // failed command with its code.
  ASSERT_GE(setup_lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(setup_lines.end() - 2, setup_lines.end()),
            (std::vector<std::string>{
                "err: Failed to create global data handle",
                "err: PF_Cmd_GLOBAL_SETUP. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)"}));

  // Later commands find no record and say so instead of touching it; what
  // needs no engine client they still do.
  host_.clear_failures();
  EXPECT_EQ(host_.params_setup(), PF_Err_NONE);
  auto& instance = host_.new_instance();
  EXPECT_EQ(host_.sequence_setup(instance), PF_Err_NONE);
  EXPECT_NE(instance.sequence_data(), nullptr);
  EXPECT_EQ(host_.update_params_ui(instance), PF_Err_NONE);
  // Hiding through the host's own calls redraws; no PF_OutFlag_REFRESH_UI.
  EXPECT_FALSE(host_.last_out().out_flags & PF_OutFlag_REFRESH_UI);
  const double before = static_cast<double>(std::time(nullptr));
  EXPECT_EQ(host_.user_changed_param(instance, kParamReconnect), PF_Err_NONE);
  // The clock is read before the command, and an equal value passes because both may fall in the
  // same second.
  EXPECT_GE(instance.param(kParamTimestamp).u.fs_d.value, before);
  EXPECT_EQ(host_.user_changed_param(instance, kParamTargetFace), PF_Err_NONE);
  const auto lines = log_.lines();
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("no global data") != std::string::npos; }),
            4);
  // Two of the four lines belong to the two parameter changes, word for word; the other two have a
  // different wording.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "err: UserChangedParam: no global data, global set-up did not complete"),
            2);
}

TEST_F(PluginTest, AGlobalHandleThatCannotBeLockedIsGivenBack) {
  host_.fail("host_lock_handle", 0);
  // The host is told: an effect without its global record is no usable one.
  EXPECT_EQ(host_.global_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host_.last_out().global_data, nullptr);
  const auto setup_lines = log_.lines();
  ASSERT_GE(setup_lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(setup_lines.end() - 2, setup_lines.end()),
            (std::vector<std::string>{
                "err: Failed to lock global data handle",
                "err: PF_Cmd_GLOBAL_SETUP. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)"}));
  const auto counts = host_.handle_counts();
  EXPECT_EQ(counts.created, 1);
  EXPECT_EQ(counts.live, 0);
  // A lock that failed must not be paired with an unlock when the handle is disposed of.
  EXPECT_EQ(counts.unlocks_without_lock, 0);
}

TEST_F(PluginTest, WholeCycleLeaksNoHandle) {
  ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
  EXPECT_EQ(host_.handle_counts().live, 1);
  EXPECT_EQ(host_.global_setdown(), PF_Err_NONE);
  const auto counts = host_.handle_counts();
  EXPECT_EQ(counts.created, 1);
  EXPECT_EQ(counts.disposed, 1);
  EXPECT_EQ(counts.bad, 0);
  // Holds over set-up and set-down together: each lock taken has been released by the end.
  EXPECT_EQ(counts.locks, counts.unlocks);
  EXPECT_EQ(counts.unlocks_without_lock, 0);
  EXPECT_EQ(host_.suites_held(), 0);

  // Without a record there is nothing to dispose of.
  host_.clear_records();
  // The records were cleared just before, so the check below sees this second set-down alone and
  // not the disposal made by the first.
  EXPECT_EQ(host_.global_setdown(), PF_Err_NONE);
  EXPECT_FALSE(host_.was_called("host_dispose_handle"));
}

}  // namespace
}  // namespace orvanel::shell
