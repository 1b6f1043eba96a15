#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "log_capture.h"
#include "orvanel/host/substitute_host.h"
#include "orvanel/shell/core/global_data.h"
#include "orvanel/shell/core/product.h"
#include "orvanel/shell/dispatch.h"
#include "vtr/rest.h"

namespace orvanel::testing {

// The plug-in's own handlers behind the substitute host. The otherwise
// unused command PF_Cmd_COMPLETELY_GENERAL runs `probe` with the host's
// records, so a test can call shell functions inside a real command.
inline std::function<void(PF_InData*, PF_OutData*)> probe;

inline PF_Err plugin_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                           PF_LayerDef* output, void* extra) {
  if (cmd == PF_Cmd_COMPLETELY_GENERAL && probe) {
    probe(in, out);
    return PF_Err_NONE;
  }
  return shell::dispatch_command(shell::plugin_handlers(), cmd, in, out, params, output, extra);
}

class PluginTest : public ::testing::Test {
 protected:
  explicit PluginTest(host::HostOptions options = {}) : host_(plugin_entry, options) {}
  // The host ends the effect's life as a real one does, so that the global
  // record (and its engine client) is given back.
  void TearDown() override {
    if (host_.global_data() != nullptr) host_.global_setdown();
    probe = nullptr;
  }

  // Runs `body` inside a command of the given instance.
  void run_in_command(host::EffectInstance* instance,
                      const std::function<void(PF_InData*, PF_OutData*)>& body) {
    probe = body;
    host_.send(PF_Cmd_COMPLETELY_GENERAL, instance);
    probe = nullptr;
  }

  shell::globalData* record() { return shell::record_in(host_.global_data()); }

  // Gives the global record a client with the plug-in's identity that talks
  // to the engine on `port` instead of the engine's own port.
  std::shared_ptr<VTR::Rest> point_client_at(int port) {
    std::shared_ptr<VTR::Rest> client = VTR::make_client(port);
    client->set_plugin(shell::kProductName, shell::version_text());
    record()->client.set(client);
    return client;
  }

  LogCapture log_;
  host::SubstituteHost host_;
};

class PremierePluginTest : public PluginTest {
 protected:
  PremierePluginTest() : PluginTest({.appl_id = PF_APPL_ID_PREMIERE}) {}
};

}  // namespace orvanel::testing
