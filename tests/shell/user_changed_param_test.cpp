#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine_answers.h"
#include "orvanel/platform/executable.h"
#include "orvanel/shell/build_info.h"
#include "orvanel/shell/contact.h"
#include "orvanel/shell/params.h"
#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/temp_folder.h"
#include "plugin_fixture.h"
#include "vtr/rest.h"

namespace orvanel::shell {
namespace {

using orvanel::testing::answer;
using orvanel::testing::decoded;
using orvanel::testing::dict;
using orvanel::testing::RecordedRequest;
using orvanel::testing::ScopedEnv;
using orvanel::testing::ScriptedAnswer;
using orvanel::testing::TempFolder;
using orvanel::testing::TestEngine;

// Sets up the effect with one instance whose client talks to a scripted engine.
template <typename Base>
class ChangedParam : public Base {
 protected:
  void SetUp() override {
    ASSERT_EQ(this->host_.global_setup(), PF_Err_NONE);
    ASSERT_EQ(this->host_.params_setup(), PF_Err_NONE);
    instance_ = &this->host_.new_instance();
    ASSERT_EQ(this->host_.sequence_setup(*instance_), PF_Err_NONE);
    client_ = this->point_client_at(engine_.port());
  }
  void TearDown() override {
    // The client keeps its connection open; ending it first lets the engine
    // stop at once.
    client_.reset();
    this->host_.global_setdown();
    Base::TearDown();
  }

#ifdef _WIN32
  // Presses Help / Contact; returns the address the shell's "open" handed
  // on. Under Wine that goes to winebrowser, which starts the Unix program
  // its "Browsers" setting names: a stand-in there appends each address to a
  // log. Help tests may run at once: the answer is the first new line that
  // is `wanted`, else every new line.
  std::string press_help(const std::string& wanted) {
    const std::string log = ORVANEL_WINE_BROWSER_LOG;
    const std::size_t before = testing::read_file(log).size();
    const std::string opener = ORVANEL_WINE_BROWSER;
    const std::wstring browser(opener.begin(), opener.end());
    HKEY key = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browser.c_str()),
                     static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    EXPECT_EQ(this->host_.user_changed_param(*instance_, kParamHelp), PF_Err_NONE);
    std::string added;
    for (int i = 0; i < 1000; ++i) {
      const std::string text = testing::read_file(log);
      added = text.size() > before ? text.substr(before) : "";
      if (added.find(wanted + "\n") != std::string::npos) return wanted;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return added;
  }
#else
  // Presses Help / Contact with a stand-in opener on PATH; returns what it got.
  std::string press_help(const std::string& /*wanted*/) {
    TempFolder bin;
    const std::string seen = bin / "seen";
    testing::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + seen + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.path());
    EXPECT_EQ(this->host_.user_changed_param(*instance_, kParamHelp), PF_Err_NONE);
    // The opener runs detached; give it a moment to write.
    for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return testing::read_file(seen);
  }
#endif

  TestEngine engine_;
  host::EffectInstance* instance_ = nullptr;
  std::shared_ptr<VTR::Rest> client_;
};

using AfterEffectsChange = ChangedParam<orvanel::testing::PluginTest>;
using PremiereChange = ChangedParam<orvanel::testing::PremierePluginTest>;

std::string expected_address(const std::string& host_app) {
  return std::string("https://") + kVendorHost +
         "/r/plugin-contact?plugin_name=Orvanel&version=0.2.2&host_app=" + host_app +
         "&app_version=" + find_app_year(platform::executable_path()) + "&os=windows&arch=x64";
}

TEST_F(AfterEffectsChange, HelpOpensTheContactPage) {
  EXPECT_EQ(press_help(expected_address("ae13")), expected_address("ae13"));
  EXPECT_EQ(engine_.request_count(), 0u);
}

TEST_F(PremiereChange, HelpOpensTheContactPage) {
  EXPECT_EQ(press_help(expected_address("premiere13")), expected_address("premiere13"));
  EXPECT_EQ(engine_.request_count(), 0u);
}

TEST_F(AfterEffectsChange, ReconnectClearsTheStartStateAndStampsTheTime) {
  for (bool attempted : {true, false}) {
    if (attempted) {
      client_->link().record_start_attempt();
    } else {
      client_->link().reconnect();
    }
    const double before = static_cast<double>(std::time(nullptr));
    EXPECT_EQ(host_.user_changed_param(*instance_, kParamReconnect), PF_Err_NONE);
    EXPECT_FALSE(client_->link().start_attempted());
    const double stamped = instance_->param(kParamTimestamp).u.fs_d.value;
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, static_cast<double>(std::time(nullptr)));
  }
  EXPECT_EQ(engine_.request_count(), 0u);
}

TEST_F(AfterEffectsChange, HelpAndReconnectNeedNoGlobalRecord) {
  client_.reset();
  host_.global_setdown();
  EXPECT_EQ(press_help(expected_address("ae13")), expected_address("ae13"));
  const double before = static_cast<double>(std::time(nullptr));
  EXPECT_EQ(host_.user_changed_param(*instance_, kParamReconnect), PF_Err_NONE);
  EXPECT_GE(instance_->param(kParamTimestamp).u.fs_d.value, before);
  EXPECT_EQ(host_.user_changed_param(*instance_, kParamTargetFace), PF_Err_NONE);
  EXPECT_EQ(engine_.request_count(), 0u);
  const auto lines = log_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "err: UserChangedParam: no global data, global set-up did not complete"),
            3);
}

TEST_F(AfterEffectsChange, TargetFaceIsForwardedWhenTheEngineOffersIt) {
  engine_.add_answer(answer(dict({{"result", true}})));
  engine_.add_answer(answer(dict({{"result", dict({{"error", "boom\nmore"}})}})));
  EXPECT_EQ(host_.user_changed_param(*instance_, kParamTargetFace), PF_Err_NONE);

  const auto requests = engine_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const VTR::Value exists = decoded(requests[0]);
  EXPECT_EQ(exists.get_string("method", ""), "function_exists");
  EXPECT_EQ(exists.get_string("function_name", ""), "user_changed_param");
  const VTR::Value call = decoded(requests[1]);
  EXPECT_EQ(call.get_string("method", ""), "call_plugin");
  EXPECT_EQ(call.get_string("function_name", ""), "user_changed_param");
  EXPECT_EQ(call.get("args"),
            dict({{"instance_id", static_cast<const char*>(*instance_->sequence_data())},
                  {"param_id", 5}}));
  EXPECT_EQ(log_.lines().back(), "err: user_changed_param error: boom\nmore");
}

TEST_F(AfterEffectsChange, OnlyTheExistenceTestWhenTheEngineLacksTheFunction) {
  engine_.add_answer(answer(dict({{"result", false}})));
  EXPECT_EQ(host_.user_changed_param(*instance_, kParamTargetFace), PF_Err_NONE);
  EXPECT_EQ(engine_.request_count(), 1u);
}

// The host's interface thread must never wait long on the engine: with the
// engine down or busy with another thread's exchange the change is logged as
// missed within about half a second, the engine is not started, and the
// command succeeds.
TEST_F(AfterEffectsChange, AMissedChangeIsLoggedQuicklyWithoutStartingTheEngine) {
  using std::chrono::milliseconds;
  const std::string missed = "did not reach the engine";
  const auto press = [this] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host_.user_changed_param(*instance_, kParamTargetFace), PF_Err_NONE);
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  };

  // Busy: another exchange holds the client for four seconds.
  std::atomic<bool> received{false};
  engine_.set_responder([&received](const RecordedRequest&) {
    ScriptedAnswer slow = answer(dict({{"result", true}}));
    slow.delay = milliseconds(4000);
    received = true;
    return slow;
  });
  std::thread other([this] {
    VTR::Value request = dict({{"method", "function_exists"}, {"function_name", "x"}});
    client_->send_and_receive(request);
  });
  for (int i = 0; i < 1000 && !received; ++i) std::this_thread::sleep_for(milliseconds(5));
  const milliseconds busy = press();
  other.join();
  EXPECT_LT(busy.count(), 2500);
  EXPECT_EQ(engine_.request_count(), 1u);

  // Down: nothing listens on the engine's port. The engine stops at once
  // only when no client keeps a connection open.
  client_.reset();
  this->record()->client.reset();
  engine_.stop();
  client_ = this->point_client_at(engine_.port());
  const milliseconds down = press();
  EXPECT_LT(down.count(), 2500);
  EXPECT_FALSE(client_->link().start_attempted());

  const auto lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.rfind("warn: user_changed_param for parameter 5", 0) == 0 &&
                                   line.find(missed) != std::string::npos;
                          }),
            2);
}

// After Effects shows 512 from a parameter change as a damaged internal
// structure: the engine's error is the log's, and the change succeeds.
TEST_F(AfterEffectsChange, AnEngineErrorIsLoggedNeverReportedAs512) {
  engine_.add_answer(answer(dict({{"result", true}})));
  engine_.add_answer(answer(dict({{"error", "Plugin 'Orvanel' not found"}})));
  EXPECT_EQ(host_.user_changed_param(*instance_, kParamTargetFace), PF_Err_NONE);
  const auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "err: user_changed_param for parameter 5 failed in the engine: Plugin "
                      "'Orvanel' not found [While doing the initial call]"),
            lines.end());
  EXPECT_EQ(host_.faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvanel::shell
