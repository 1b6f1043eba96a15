#pragma once

// An effect whose every command runs the test's body: what the substitute
// host's own tests share. The fixture clears the body after each test.

#include <gtest/gtest.h>

#include <functional>

#include "orvanel/host/substitute_host.h"

namespace orvanel::host::scripted {

using Body =
    std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*)>;

inline Body body;

inline PF_Err effect(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                     PF_LayerDef* output, void* extra) {
  return body ? body(cmd, in, out, params, output, extra) : PF_Err_NONE;
}

class EffectTest : public ::testing::Test {
 protected:
  void TearDown() override { body = nullptr; }
};

}  // namespace orvanel::host::scripted
