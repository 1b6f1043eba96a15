/*
 * Answers an effect's requests for suites and keeps the bookkeeping a test can read back. A
 * request enters through the table from basic_suite(), is logged in the active host's Suites
 * object, then matched against suite_table by name, version and host kind before a pointer goes
 * out. Suites guards its state with one mutex, while the live object count is atomic and read
 * without it. AEGP tokens enter a set when created and leave it on disposal, so the destructor can
 * free the rest.
 */
#include "suites.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "handles.h"
#include "host_impl.h"
#include "slot_traps.h"

namespace orvanel::host {

using platform::MutexLock;

// Disposed tokens have already left the sets, so nothing is deleted twice here.
Suites::~Suites() {
  MutexLock guard(lock_);
  for (AEGP_EffectRefH effect : effects_) delete effect;
  for (AEGP_StreamRefH stream : streams_) delete stream;
}

// Withholding goes by name alone and so covers every version of the suite. The names form a set:
// withholding one twice still takes a single offer() to undo. A suite acquired earlier is not
// taken back.
void Suites::withhold(const std::string& name) {
  MutexLock guard(lock_);
  withheld_.insert(name);
}

void Suites::offer(const std::string& name) {
  MutexLock guard(lock_);
  withheld_.erase(name);
}

// A null name is logged as an empty string and reported as not withheld, so the caller must test
// for null itself.
bool Suites::requested(const char* name) {
  MutexLock guard(lock_);
  requests_.emplace_back(name ? name : "");
  return name != nullptr && withheld_.count(name) != 0;
}

void Suites::acquired() {
  MutexLock guard(lock_);
  ++held_;
}

void Suites::released() {
  MutexLock guard(lock_);
  --held_;
}

// Returns a copy, so the caller can walk it without the lock while other threads add requests.
std::vector<std::string> Suites::requests() const {
  MutexLock guard(lock_);
  return requests_;
}

// One balance over all suites, acquisitions minus releases; it cannot tell which suite is still
// held.
long Suites::held() const {
  MutexLock guard(lock_);
  return held_;
}

void Suites::clear_requests() {
  MutexLock guard(lock_);
  requests_.clear();
}

void Suites::clear_pixel_formats() {
  MutexLock guard(lock_);
  pixel_formats_.clear();
}

// Keeps call order and duplicates; only clear_pixel_formats() empties the list.
void Suites::add_pixel_format(PrPixelFormat format) {
  MutexLock guard(lock_);
  pixel_formats_.push_back(format);
}

std::vector<PrPixelFormat> Suites::pixel_formats() const {
  MutexLock guard(lock_);
  return pixel_formats_;
}

void Suites::report_pixel_format(std::optional<PF_PixelFormat> format) {
  MutexLock guard(lock_);
  reported_pixel_format_ = format;
}

std::optional<PF_PixelFormat> Suites::reported_pixel_format() const {
  MutexLock guard(lock_);
  return reported_pixel_format_;
}

// Every call yields the same id and replaces the stored name; until the first call registered_id()
// is 0.
AEGP_PluginID Suites::register_plugin(const A_char* name) {
  MutexLock guard(lock_);
  registered_id_ = 4242;
  registered_name_ = name ? name : "";
  return registered_id_;
}

AEGP_PluginID Suites::registered_id() const {
  MutexLock guard(lock_);
  return registered_id_;
}

std::string Suites::registered_name() const {
  MutexLock guard(lock_);
  return registered_name_;
}

// The caller must already hold lock_, as new_effect() and new_stream() do; taking it again here
// would lock it twice.
template <typename Object>
Object* Suites::hand_out(std::set<Object*>& live, Object* object) {
  ++live_aegp_;
  live.insert(object);
  return object;
}

template <typename Object>
bool Suites::take_back(std::set<Object*>& live, Object* object) {
  // The pointer is looked up by value before anything reads through it, so an unknown or already
  // erased token leaves both memory and count untouched.
  if (live.erase(object) == 0) return false;
  delete object;
  --live_aegp_;
  return true;
}

AEGP_EffectRefH Suites::new_effect(EffectInstance* instance) {
  MutexLock guard(lock_);
  return hand_out(effects_, new AEGP_EffectRefOpaque{instance});
}

AEGP_StreamRefH Suites::new_stream(EffectInstance* instance, PF_ParamIndex index) {
  MutexLock guard(lock_);
  return hand_out(streams_, new AEGP_StreamRefOpaque{instance, index});
}

bool Suites::dispose(AEGP_EffectRefH effect) {
  MutexLock guard(lock_);
  return take_back(effects_, effect);
}

bool Suites::dispose(AEGP_StreamRefH stream) {
  MutexLock guard(lock_);
  return take_back(streams_, stream);
}

// Returns vsprintf's count without the terminating null, or a negative value on failure: "%d" with
// 42 gives 2.
A_long ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  active_impl().recorder.record("sprintf");
  va_list args;
  va_start(args, format);
  const int written = std::vsprintf(buffer, format, args);
  va_end(args);
  return written;
}

namespace {

enum class Offered { both, after_effects_only, premiere_only };

struct SuiteEntry {
  const char* name;
  A_long version;
  const void* (*suite)();
  Offered offered;
};

// The suite functions return different pointer types, so they cannot share one function pointer
// type. Each instantiation wraps one of them behind a common signature, and the suite is fetched
// only when the wrapper is called.
template <auto Suite>
const void* erase() {
  return Suite();
}

const SuiteEntry suite_table[] = {
    {kPFHandleSuite, kPFHandleSuiteVersion2, erase<handle_suite>, Offered::both},
    {kPFWorldSuite, kPFWorldSuiteVersion2, erase<world_suite>, Offered::both},
    {kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1, erase<pixel_format_suite>,
     Offered::premiere_only},
    {kPFANSISuite, kPFANSISuiteVersion1, erase<ansi_suite>, Offered::both},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11, erase<utility_suite>,
     Offered::after_effects_only},
    {kPFEffectSequenceDataSuite, kPFEffectSequenceDataSuiteVersion1, erase<sequence_data_suite>,
     Offered::both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, erase<param_utils_suite>, Offered::both},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, erase<pf_interface_suite>,
     Offered::after_effects_only},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion10, erase<stream_suite>, Offered::after_effects_only},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5, erase<dynamic_stream_suite>,
     Offered::after_effects_only},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion4, erase<effect_suite>, Offered::after_effects_only},
};

constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

SPErr acquire_suite(const char* name, A_long version, const void** suite) {
  SubstituteHost* host = SubstituteHost::active();
  Suites& suites = host->impl().suites;
  // requested() must stay first in this condition: it logs the request, and short-circuiting would
  // otherwise drop requests with a null argument from the log.
  if (suites.requested(name) || name == nullptr || suite == nullptr) return kSuiteNotFound;
  for (const SuiteEntry& entry : suite_table) {
    // Name and version must both match exactly; asking for "PF World Suite" version 1 finds
    // nothing, since the table lists version 2.
    if (std::strcmp(entry.name, name) != 0 || entry.version != version) continue;
    // A suite meant for the other host ends the search and is answered like an unknown one, with
    // *suite left unwritten and the held count unchanged.
    if (entry.offered == Offered::premiere_only && !host->is_premiere()) break;
    if (entry.offered == Offered::after_effects_only && host->is_premiere()) break;
    *suite = entry.suite();
    suites.acquired();
    return kSPNoError;
  }
  return kSuiteNotFound;
}

// Name and version are ignored because only the total is tracked.
SPErr release_suite(const char*, A_long) {
  active_impl().suites.released();
  return kSPNoError;
}

}  // namespace

// The handle callbacks and sprintf are the slots set here.
PF_UtilCallbacks* util_callbacks() {
  return filled<PF_UtilCallbacks>(kUtilCallbacks, [](PF_UtilCallbacks& table) {
    table.host_new_handle = new_handle_callback;
    table.host_lock_handle = lock_handle_callback;
    table.host_unlock_handle = unlock_handle_callback;
    table.host_dispose_handle = dispose_handle_callback;
    table.ansi.sprintf = ansi_sprintf;
  });
}

SPBasicSuite* basic_suite() {
  return filled<SPBasicSuite>(kBasicSuite, [](SPBasicSuite& table) {
    table.AcquireSuite = acquire_suite;
    table.ReleaseSuite = release_suite;
  });
}

// Premiere's codes depend on depth and sample order; the After Effects branch looks at depth
// alone. The cast keeps the value, as these codes all fit in a signed 32-bit integer.
PF_PixelFormat world_suite_format(const SubstituteHost& host, const World& world) {
  if (host.is_premiere())
    return static_cast<PF_PixelFormat>(premiere_format(world.depth(), world.order()));
  switch (world.depth()) {
    case Depth::eight:
      return PF_PixelFormat_ARGB32;
    case Depth::sixteen:
      return PF_PixelFormat_ARGB64;
    case Depth::thirty_two:
      return PF_PixelFormat_ARGB128;
  }
  return PF_PixelFormat_INVALID;
}

PrPixelFormat premiere_format(Depth depth, Order order) {
  const bool bgra = order == Order::bgra;
  // Starts as the invalid code, so a combination without a format falls through to it: sixteen
  // with bgra returns PF_PixelFormat_INVALID.
  A_long format = PF_PixelFormat_INVALID;
  switch (depth) {
    case Depth::eight:
      format = bgra ? PrPixelFormat_BGRA_4444_8u : PrPixelFormat_ARGB_4444_8u;
      break;
    case Depth::sixteen:
      // No 16-bit BGRA format is offered.
      if (!bgra) format = PrPixelFormat_ARGB_4444_16u;
      break;
    case Depth::thirty_two:
      format = bgra ? PrPixelFormat_BGRA_4444_32f : PrPixelFormat_ARGB_4444_32f;
      break;
  }
  return static_cast<PrPixelFormat>(format);
}

}  // namespace orvanel::host
