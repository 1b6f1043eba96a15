#pragma once

// Shared state behind SubstituteHost, used by its commands and callbacks.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvanel/host/substitute_host.h"

// What effect_ref points at: the host and, for instance commands, the instance.
// A fresh one for every command, so that frames rendered at once on several
// threads each find their own worlds.
struct PF_ProgressInfo {
  orvanel::host::SubstituteHost* host;
  orvanel::host::EffectInstance* instance;
  orvanel::host::World* input;
  orvanel::host::World* output;
};

namespace orvanel::host {

struct HandleBlock {
  void* memory;  // the handle is the address of this field
  std::size_t size;
  std::unique_ptr<std::byte[]> storage;
};

struct SubstituteHost::Impl {
  struct Failure {
    PF_Err code;
    int skip;
  };

  mutable std::mutex lock;
  std::map<std::string, Failure> failures;
  std::set<std::string> withheld;
  std::vector<std::string> calls;
  std::vector<std::string> suites_requested;
  long suites_held = 0;
  std::function<PF_Err()> abort;
  std::function<PF_Err(A_long, A_long)> progress;
  std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles;
  HandleCounts handle_counts;
  std::vector<PrPixelFormat> pixel_formats;
  std::string registered_name;
  AEGP_PluginID registered_id = 0;
  std::atomic<long> checkouts{0};
  std::atomic<long> checkins{0};
  std::atomic<long> live_aegp{0};
  // Effects and streams handed out and not yet disposed of; the host frees
  // what the effect leaves behind when it goes.
  std::set<AEGP_EffectRefH> effects;
  std::set<AEGP_StreamRefH> streams;
  std::vector<PF_ParamDef>* params_being_added = nullptr;

  // Records the call and tells whether it must fail, with which code.
  bool must_fail(const char* function, PF_Err* code);
  void record(const char* function);
};

// Frees the effects and streams the effect never disposed of.
void free_aegp_objects(SubstituteHost::Impl& impl);

// The callback tables handed to the effect.
PF_UtilCallbacks* util_callbacks();
PF_InteractCallbacks interact_callbacks();
SPBasicSuite* basic_suite();
PF_PreRenderCallbacks* pre_render_callbacks();
PF_SmartRenderCallbacks* smart_render_callbacks();

// The pixel-format code the host reports for a world.
PF_PixelFormat world_suite_format(const SubstituteHost& host, Depth depth);
PrPixelFormat premiere_format(Depth depth);

}  // namespace orvanel::host
