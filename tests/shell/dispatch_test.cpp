/*
 * Drives dispatch_command with recording handlers in place of the real ones. A test sets action to
 * the result or exception it wants, sends commands through the substitute host, and compares the
 * returned code, the handlers called and the log. The last two tests withhold a suite to see how
 * the two suite helpers fail and what they release.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orvanel/host/substitute_host.h"
#include "orvanel/shell/core/host.h"
#include "orvanel/shell/dispatch.h"

namespace orvanel::shell {
namespace {

using host::SubstituteHost;
using host::World;

// Handlers that record their call and then do whatever the test says.
std::vector<std::string> called;
// Shared by the fake handlers; while it is empty they return PF_Err_NONE.
std::function<PF_Err(PF_InData*, PF_OutData*)> action;

// The name is recorded before the action runs, so a call that throws is still counted.
// GlobalSetdown has no out data and passes null, so an action used with it must not touch out.
PF_Err act(const char* name, PF_InData* in, PF_OutData* out) {
  called.emplace_back(name);
  return action ? action(in, out) : PF_Err_NONE;
}

// The entries are matched to the fields by position. Several share a signature, so two swapped
// ones would still compile; the names compared in the routing test would show it.
const CommandHandlers fake_handlers = {
    [](PF_InData* in, PF_OutData* out) { return act("About", in, out); },
    [](PF_InData* in, PF_OutData* out) { return act("GlobalSetup", in, out); },
    [](PF_InData* in) { return act("GlobalSetdown", in, nullptr); },
    [](PF_InData* in, PF_OutData* out) { return act("ParamsSetup", in, out); },
    [](PF_InData* in, PF_OutData* out) { return act("SequenceSetup", in, out); },
    [](PF_InData* in, PF_OutData* out) { return act("SequenceSetdown", in, out); },
    [](PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, PF_LayerDef*) {
      return act("Render", in, out);
    },
    [](PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_UserChangedParamExtra*) {
      return act("UserChangedParam", in, out);
    },
    [](PF_InData* in, PF_OutData* out, PF_ParamDef**) { return act("UpdateParamsUI", in, out); },
    [](PF_InData* in, PF_OutData* out, PF_PreRenderExtra*) {
      return act("SmartPreRender", in, out);
    },
    [](PF_InData* in, PF_OutData* out, PF_SmartRenderExtra*) {
      return act("SmartRender", in, out);
    },
    [](PF_InData* in, PF_OutData* out) { return act("SequenceFlatten", in, out); },
    [](PF_InData* in, PF_OutData* out) { return act("GetFlattenedSequenceData", in, out); },
};

PF_Err fake_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra) {
  return dispatch_command(fake_handlers, cmd, in, out, params, output, extra);
}

// The recorder and the action are globals that outlive a test, so both are cleared before the next
// one starts.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    called.clear();
    action = nullptr;
  }
  void TearDown() override { action = nullptr; }

  // Declared before host_, so the capture is in place while the host is built and until after it
  // is destroyed.
  orvanel::testing::LogCapture log_;
  SubstituteHost host_{fake_entry};
};

// The host acts on the codes of the set-up, render and flatten commands: a
// failed set-up or pre-render must not look like a usable effect or a
// rightly empty frame.
TEST_F(Dispatch, RoutesEachCommandAndPassesTheCodesTheHostActsOn) {
  struct Case {
    PF_Cmd cmd;
    const char* handler;  // null: no handler
    PF_Err expected;      // when every handler returns 4
  };
  // PF_Cmd_SEQUENCE_RESETUP shares the handler of PF_Cmd_SEQUENCE_SETUP. The commands without a
  // handler succeed quietly, and so do 99 and -1, which lie outside the range of command numbers.
  const Case cases[] = {
      {PF_Cmd_ABOUT, "About", 0},
      {PF_Cmd_GLOBAL_SETUP, "GlobalSetup", 4},
      {PF_Cmd_GLOBAL_SETDOWN, "GlobalSetdown", 0},
      {PF_Cmd_PARAMS_SETUP, "ParamsSetup", 4},
      {PF_Cmd_SEQUENCE_SETUP, "SequenceSetup", 0},
      {PF_Cmd_SEQUENCE_RESETUP, "SequenceSetup", 0},
      {PF_Cmd_RENDER, "Render", 4},
      {PF_Cmd_USER_CHANGED_PARAM, "UserChangedParam", 0},
      {PF_Cmd_UPDATE_PARAMS_UI, "UpdateParamsUI", 0},
      {PF_Cmd_SMART_PRE_RENDER, "SmartPreRender", 4},
      {PF_Cmd_SMART_RENDER, "SmartRender", 4},
      {PF_Cmd_DO_DIALOG, nullptr, 0},
      {PF_Cmd_SEQUENCE_FLATTEN, "SequenceFlatten", 4},
      {PF_Cmd_SEQUENCE_SETDOWN, "SequenceSetdown", 0},
      {PF_Cmd_EVENT, nullptr, 0},
      {PF_Cmd_FRAME_SETUP, nullptr, 0},
      {PF_Cmd_QUERY_DYNAMIC_FLAGS, nullptr, 0},
      {PF_Cmd_GET_FLATTENED_SEQUENCE_DATA, "GetFlattenedSequenceData", 4},
      {99, nullptr, 0},
      {-1, nullptr, 0},
  };
  action = [](PF_InData*, PF_OutData*) { return PF_Err_OUT_OF_MEMORY; };
  World input(4, 4, host::Depth::eight);
  // By the SDK's convention params[0] carries the input layer. Only the layer's description is
  // copied here, so input must stay alive while commands are sent.
  PF_ParamDef layer{};
  layer.u.ld = *input.get();
  PF_ParamDef* params[] = {&layer};
  for (const Case& c : cases) {
    called.clear();
    EXPECT_EQ(host_.send(c.cmd, nullptr, params, input.get()), c.expected) << c.cmd;
    if (c.handler) {
      EXPECT_EQ(called, std::vector<std::string>{c.handler}) << c.cmd;
    } else {
      EXPECT_TRUE(called.empty()) << c.cmd;
    }
  }
  // The seven codes that were passed on are logged, in sending order. A 4 that was turned into 0
  // leaves no line.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "err: PF_Cmd_GLOBAL_SETUP. Code: PF_Err_OUT_OF_MEMORY (4)",
                "err: PF_Cmd_PARAMS_SETUP. Code: PF_Err_OUT_OF_MEMORY (4)",
                "err: PF_Cmd_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)",
                "err: PF_Cmd_SMART_PRE_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)",
                "err: PF_Cmd_SMART_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)",
                "err: PF_Cmd_SEQUENCE_FLATTEN. Code: PF_Err_OUT_OF_MEMORY (4)",
                "err: PF_Cmd_GET_FLATTENED_SEQUENCE_DATA. Code: PF_Err_OUT_OF_MEMORY (4)",
            }));
}

// Neither a number nor a std::exception, so it can only end in a catch-all.
struct NotAStandardException {};

TEST_F(Dispatch, ExceptionsBecomeHostCodes) {
  struct Case {
    PF_Cmd cmd;
    std::function<PF_Err(PF_InData*, PF_OutData*)> throws;
    PF_Err expected;
    std::string line;
  };
  // A thrown code comes back unchanged, so 13 stays 13, while other exceptions become 512 in the
  // set-up and render commands. The 'c' has the value 99, but catch clauses make no integer
  // conversions, so it is reported as unknown and not as code 99.
  const Case cases[] = {
      {PF_Cmd_RENDER, [](PF_InData*, PF_OutData*) -> PF_Err { throw PF_Interrupt_CANCEL; }, 517,
       "err: Try Catch Exception code at event PF_Cmd_RENDER is PF_Interrupt_CANCEL (517)"},
      {PF_Cmd_PARAMS_SETUP, [](PF_InData*, PF_OutData*) -> PF_Err { throw 13; }, 13,
       "err: Try Catch Exception code at event PF_Cmd_PARAMS_SETUP is A_Err_MISSING_SUITE (13)"},
      {PF_Cmd_SMART_RENDER,
       [](PF_InData*, PF_OutData*) -> PF_Err { throw std::runtime_error("abc"); }, 512,
       "err: Try Catch Exception at event PF_Cmd_SMART_RENDER. Error is abc"},
      // After Effects shows 512 from an interface command as a damaged
      // internal structure: there the failure stays in the log.
      {PF_Cmd_USER_CHANGED_PARAM,
       [](PF_InData*, PF_OutData*) -> PF_Err { throw NotAStandardException{}; }, 0,
       "err: Try Catch Uknown Exception at event PF_Cmd_USER_CHANGED_PARAM"},
      {PF_Cmd_UPDATE_PARAMS_UI,
       [](PF_InData*, PF_OutData*) -> PF_Err { throw std::runtime_error("abc"); }, 0,
       "err: Try Catch Exception at event PF_Cmd_UPDATE_PARAMS_UI. Error is abc"},
      {PF_Cmd_GLOBAL_SETUP, [](PF_InData*, PF_OutData*) -> PF_Err { throw 'c'; }, 512,
       "err: Try Catch Uknown Exception at event PF_Cmd_GLOBAL_SETUP"},
  };
  std::vector<std::string> expected_lines;
  for (const Case& c : cases) {
    action = c.throws;
    EXPECT_EQ(host_.send(c.cmd), c.expected) << c.line;
    expected_lines.push_back(c.line);
  }
  EXPECT_EQ(log_.lines(), expected_lines);
}

// SuiteScope reports to the user as well as to the host: it leaves a message and the display flag
// in the out data, then throws 13, so the action's return is not reached.
TEST_F(Dispatch, MissingSuiteInARenderCommand) {
  host_.withhold_suite(kPFWorldSuite);
  action = [](PF_InData* in, PF_OutData* out) {
    SuiteScope<PF_WorldSuite2> world(in, out);
    return PF_Err_NONE;
  };
  EXPECT_EQ(host_.send(PF_Cmd_RENDER), 13);
  const PF_OutData out = host_.last_out();
  EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"err: Try Catch Exception code at event PF_Cmd_RENDER is "
                                     "A_Err_MISSING_SUITE (13)"});
  EXPECT_EQ(host_.suites_held(), 0);
}

// Unlike SuiteScope, SuiteHandler throws 516 and leaves the message and flags untouched.
TEST_F(Dispatch, SuiteHandlerThrows516WithoutMessageAndReleasesWhatItHeld) {
  host_.withhold_suite(kPFParamUtilsSuite);
  action = [](PF_InData* in, PF_OutData*) {
    SuiteHandler suites(in->pica_basicP);
    EXPECT_NE(suites.get<PF_HandleSuite2>(), nullptr);
    // Repeated gets give the same pointer without asking the host again, which is why the handle
    // suite appears once in the requests below.
    EXPECT_EQ(suites.get<PF_HandleSuite2>(), suites.get<PF_HandleSuite2>());
    suites.get<PF_ParamUtilsSuite3>();
    return PF_Err_NONE;
  };
  // A code returned from this command is dropped, as the routing table shows, but a thrown one
  // gets through.
  EXPECT_EQ(host_.send(PF_Cmd_UPDATE_PARAMS_UI), 516);
  EXPECT_STREQ(host_.last_out().return_msg, "");
  EXPECT_EQ(host_.last_out().out_flags, 0);
  // The handle suite was held when the second get threw; unwinding destroyed suites and gave it
  // back.
  EXPECT_EQ(host_.suites_held(), 0);
  EXPECT_EQ(host_.suites_requested(),
            (std::vector<std::string>{kPFHandleSuite, kPFParamUtilsSuite}));
}

}  // namespace
}  // namespace orvanel::shell
