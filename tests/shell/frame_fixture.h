#pragma once

// A set-up effect instance whose engine client talks to a scripted engine:
// what the frame pipeline's tests share. Tear-down checks that nothing the
// effect did broke a habit of the host's.

#include <memory>
#include <string>
#include <vector>

#include "orvanel/testing/test_engine.h"
#include "plugin_fixture.h"

namespace orvanel::testing {

class FrameTest : public PluginTest {
 protected:
  explicit FrameTest(host::HostOptions options = {}) : PluginTest(options) {}
  void SetUp() override {
    ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host_.params_setup(), PF_Err_NONE);
    instance_ = &host_.new_instance();
    ASSERT_EQ(host_.sequence_setup(*instance_), PF_Err_NONE);
    client_ = point_client_at(engine_.port());
  }
  void TearDown() override {
    // Such as the sequence data's being read-only during renders.
    EXPECT_EQ(host_.faults(), std::vector<std::string>{});
    client_.reset();
    host_.global_setdown();
    PluginTest::TearDown();
  }

  PF_Err render(host::World& input, host::World& output, bool smart) {
    return smart ? host_.smart_render(*instance_, input, output)
                 : host_.render(*instance_, input, output);
  }

  TestEngine engine_;
  host::EffectInstance* instance_ = nullptr;
  std::shared_ptr<VTR::Rest> client_;
};

}  // namespace orvanel::testing
