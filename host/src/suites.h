#pragma once

// The suites the host offers through its basic suite, and what they keep:
// which suites were asked for and are held, the pixel formats the effect
// offered, its AEGP registration and the AEGP effects and streams handed
// out. Each suite is offered complete: the slots the effect may call are
// set, every other slot holds a trap that names it.

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvanel/host/substitute_host.h"
#include "orvanel/platform/thread_annotations.h"

// Tokens the AEGP suites hand out.
struct AEGP_EffectRefOpaque {
  orvanel::host::EffectInstance* instance;
};
struct AEGP_StreamRefOpaque {
  orvanel::host::EffectInstance* instance;
  PF_ParamIndex index;
};

namespace orvanel::host {

class Suites {
 public:
  Suites() = default;
  // Frees the effects and streams the effect never disposed of.
  ~Suites();
  Suites(const Suites&) = delete;
  Suites& operator=(const Suites&) = delete;

  // ------------------------------------------------------------ the suite directory
  void withhold(const std::string& name) ORVANEL_EXCLUDES(lock_);
  void offer(const std::string& name) ORVANEL_EXCLUDES(lock_);
  // Records the request; whether the suite is withheld.
  bool requested(const char* name) ORVANEL_EXCLUDES(lock_);
  void acquired() ORVANEL_EXCLUDES(lock_);
  void released() ORVANEL_EXCLUDES(lock_);
  std::vector<std::string> requests() const ORVANEL_EXCLUDES(lock_);
  long held() const ORVANEL_EXCLUDES(lock_);
  void clear_requests() ORVANEL_EXCLUDES(lock_);

  // ------------------------------------------------------------ pixel formats
  void clear_pixel_formats() ORVANEL_EXCLUDES(lock_);
  void add_pixel_format(PrPixelFormat format) ORVANEL_EXCLUDES(lock_);
  std::vector<PrPixelFormat> pixel_formats() const ORVANEL_EXCLUDES(lock_);
  void report_pixel_format(std::optional<PF_PixelFormat> format) ORVANEL_EXCLUDES(lock_);
  std::optional<PF_PixelFormat> reported_pixel_format() const ORVANEL_EXCLUDES(lock_);

  // ------------------------------------------------------------ AEGP
  AEGP_PluginID register_plugin(const A_char* name) ORVANEL_EXCLUDES(lock_);
  AEGP_PluginID registered_id() const ORVANEL_EXCLUDES(lock_);
  std::string registered_name() const ORVANEL_EXCLUDES(lock_);
  AEGP_EffectRefH new_effect(EffectInstance* instance) ORVANEL_EXCLUDES(lock_);
  AEGP_StreamRefH new_stream(EffectInstance* instance, PF_ParamIndex index) ORVANEL_EXCLUDES(lock_);
  // False for an effect or stream not handed out or disposed of already.
  bool dispose(AEGP_EffectRefH effect) ORVANEL_EXCLUDES(lock_);
  bool dispose(AEGP_StreamRefH stream) ORVANEL_EXCLUDES(lock_);
  long live_aegp_objects() const { return live_aegp_.load(); }

 private:
  // An AEGP object into `live` (one of the sets below), and out of it again.
  template <typename Object>
  Object* hand_out(std::set<Object*>& live, Object* object) ORVANEL_REQUIRES(lock_);
  // False for an object not in `live`.
  template <typename Object>
  bool take_back(std::set<Object*>& live, Object* object) ORVANEL_REQUIRES(lock_);

  mutable platform::Mutex lock_;
  std::set<std::string> withheld_ ORVANEL_GUARDED_BY(lock_);
  std::vector<std::string> requests_ ORVANEL_GUARDED_BY(lock_);
  long held_ ORVANEL_GUARDED_BY(lock_) = 0;
  std::vector<PrPixelFormat> pixel_formats_ ORVANEL_GUARDED_BY(lock_);
  std::optional<PF_PixelFormat> reported_pixel_format_ ORVANEL_GUARDED_BY(lock_);
  std::string registered_name_ ORVANEL_GUARDED_BY(lock_);
  AEGP_PluginID registered_id_ ORVANEL_GUARDED_BY(lock_) = 0;
  // Effects and streams handed out and not yet disposed of; the host frees
  // what the effect leaves behind when it goes.
  std::set<AEGP_EffectRefH> effects_ ORVANEL_GUARDED_BY(lock_);
  std::set<AEGP_StreamRefH> streams_ ORVANEL_GUARDED_BY(lock_);
  std::atomic<long> live_aegp_{0};
};

// The tables handed to the effect: the utility callbacks of PF_InData and
// the basic suite through which it acquires the others.
PF_UtilCallbacks* util_callbacks();
SPBasicSuite* basic_suite();

// Each suite the basic suite offers, filled.
const PF_HandleSuite2* handle_suite();
const PF_WorldSuite2* world_suite();
const PF_PixelFormatSuite1* pixel_format_suite();
const PF_ANSICallbacksSuite1* ansi_suite();
const AEGP_UtilitySuite11* utility_suite();
const PF_EffectSequenceDataSuite1* sequence_data_suite();
const PF_ParamUtilsSuite3* param_utils_suite();
const AEGP_PFInterfaceSuite1* pf_interface_suite();
const AEGP_StreamSuite10* stream_suite();
const AEGP_DynamicStreamSuite5* dynamic_stream_suite();
const AEGP_EffectSuite4* effect_suite();

// The utility callbacks' sprintf.
A_long ansi_sprintf(A_char* buffer, const A_char* format, ...);

// The pixel-format code the host reports for a world.
PF_PixelFormat world_suite_format(const SubstituteHost& host, const World& world);
PrPixelFormat premiere_format(Depth depth, Order order);

}  // namespace orvanel::host
