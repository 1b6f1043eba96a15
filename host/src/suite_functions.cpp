// The functions of each suite the host offers, and each suite's table.

#include <string>

#include "handles.h"
#include "host_impl.h"
#include "slot_traps.h"
#include "suites.h"

namespace orvanel::host {

using platform::MutexLock;

namespace {

// A format set through report_pixel_format takes the place of the world's real one, which lets a
// test show the effect a format that does not match its pixels. The real one is worked out in
// either case, so a host has to be active and the world known.
PF_Err get_pixel_format(const PF_EffectWorld* def, PF_PixelFormat* format) {
  return guarded("PF_GetPixelFormat", [&]() -> PF_Err {
    const World* world = World::find(def);
    if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *format = active_impl().suites.reported_pixel_format().value_or(
        world_suite_format(*SubstituteHost::active(), *world));
    return PF_Err_NONE;
  });
}

PF_Err clear_pixel_formats(PF_ProgPtr) {
  return guarded("ClearSupportedPixelFormats", []() -> PF_Err {
    // With no format listed, check_world_formats accepts any world and pixel_order falls back to
    // ARGB.
    active_impl().suites.clear_pixel_formats();
    return PF_Err_NONE;
  });
}

PF_Err add_pixel_format(PF_ProgPtr, PrPixelFormat format) {
  return guarded("AddSupportedPixelFormat", [&]() -> PF_Err {
    // The order of these calls can matter: pixel_order goes through the list from the front and
    // takes the first format that fits the depth.
    active_impl().suites.add_pixel_format(format);
    return PF_Err_NONE;
  });
}

PF_Err premiere_get_pixel_format(const PF_EffectWorld* def, PrPixelFormat* format) {
  return guarded("GetPixelFormat", [&]() -> PF_Err {
    const World* world = World::find(def);
    // The same override as in get_pixel_format applies, cast between the two format types; without
    // one, the answer follows from the world's depth and channel order.
    if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *format = static_cast<PrPixelFormat>(active_impl().suites.reported_pixel_format().value_or(
        static_cast<PF_PixelFormat>(premiere_format(world->depth(), world->order()))));
    return PF_Err_NONE;
  });
}

A_Err register_with_aegp(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
  return guarded("AEGP_RegisterWithAEGP", [&]() -> PF_Err {
    // The plug-in is registered even if the effect passes no place for the id.
    const AEGP_PluginID registered = active_impl().suites.register_plugin(name);
    if (id != nullptr) *id = registered;
    return PF_Err_NONE;
  });
}

PF_Err get_const_sequence_data(PF_ProgPtr ref, PF_ConstHandle* sequence_data) {
  return guarded("PF_GetConstSequenceData", [&]() -> PF_Err {
    // After Effects frames get no sequence data in their in record, so this is where an effect
    // must fetch it while rendering. An instance without data yields a null handle and still
    // success.
    if (ref == nullptr || ref->instance == nullptr || sequence_data == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *sequence_data = const_cast<PF_ConstHandle>(ref->instance->sequence_data());
    return PF_Err_NONE;
  });
}

PF_Err update_param_ui(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  return guarded("PF_UpdateParamUI", [&]() -> PF_Err {
    if (ref == nullptr || ref->instance == nullptr || def == nullptr || index < 0 ||
        index >= ref->instance->param_count()) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    auto& impl = active_impl();
    // Held until the flags are written, because param_array and copy_of may be copying the same
    // parameters on another thread.
    MutexLock guard(impl.param_values_lock);
    PF_ParamUIFlags& flags = ref->instance->param(index).ui_flags;
    // Premiere takes over the flags as they are, invisibility included.
    if (ref->host->is_premiere()) {
      flags = def->ui_flags;
      return PF_Err_NONE;
    }
    // After Effects takes only these two through this call; it hides a
    // parameter through its stream's dynamic flag.
    constexpr PF_ParamUIFlags kTaken = PF_PUI_ECW_SEPARATOR | PF_PUI_DISABLED;
    // The exclusive or leaves the bits that differ, and the mask drops the two that may. If the
    // effect sets PF_PUI_INVISIBLE on a visible parameter, that bit remains and a fault is
    // recorded.
    if (((flags ^ def->ui_flags) & ~kTaken) != 0) {
      impl.recorder.fault("PF_UpdateParamUI: parameter " + std::to_string(index) +
                          " changes UI flags After Effects ignores here");
    }
    // Bits outside the two keep their old value, so after such a fault the parameter is still
    // visible, while a change to the disabled flag in the same call is applied.
    flags = (flags & ~kTaken) | (def->ui_flags & kTaken);
    return PF_Err_NONE;
  });
}

A_Err get_new_effect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect) {
  return guarded("AEGP_GetNewEffectForEffect", [&]() -> PF_Err {
    if (ref == nullptr || ref->instance == nullptr || effect == nullptr) return A_Err_GENERIC;
    *effect = active_impl().suites.new_effect(ref->instance);
    return PF_Err_NONE;
  });
}

A_Err get_new_stream(AEGP_PluginID, AEGP_EffectRefH effect, PF_ParamIndex index,
                     AEGP_StreamRefH* stream) {
  // The stream carries the instance and the parameter index, which is how the flag functions below
  // know whose state to read or set. It is given back through AEGP_DisposeStream.
  return guarded("AEGP_GetNewEffectStreamByIndex", [&]() -> PF_Err {
    if (effect == nullptr || stream == nullptr) return A_Err_GENERIC;
    *stream = active_impl().suites.new_stream(effect->instance, index);
    return PF_Err_NONE;
  });
}

A_Err dispose_stream(AEGP_StreamRefH stream) {
  return guarded("AEGP_DisposeStream", [&]() -> PF_Err {
    // A stream that dispose turns down gives the effect an error.
    return active_impl().suites.dispose(stream) ? PF_Err_NONE : A_Err_GENERIC;
  });
}

A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean,
                              A_Boolean set) {
  return guarded("AEGP_SetDynamicStreamFlag", [&]() -> PF_Err {
    if (stream == nullptr) return A_Err_GENERIC;
    // Other flags are accepted and have no effect here.
    if (flag != AEGP_DynStreamFlag_HIDDEN) return PF_Err_NONE;
    auto& impl = active_impl();
    // The lock spans the comparison with the old state and the setting of the new one, so no other
    // thread can change it in between.
    MutexLock guard(impl.param_values_lock);
    // Each setting rebuilds the effect's controls in the panel and the
    // timeline, whether or not the flag changes.
    if (stream->instance->stream_hidden(stream->index) == (set != 0)) {
      impl.recorder.fault("AEGP_SetDynamicStreamFlag: parameter " + std::to_string(stream->index) +
                          " set to the hidden state it has");
    }
    // Reached after the fault as well: setting the same state again is recorded but succeeds.
    // EffectInstance::shown reads this state for After Effects.
    stream->instance->set_stream_hidden(stream->index, set != 0);
    return PF_Err_NONE;
  });
}

A_Err get_dynamic_stream_flags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
  return guarded("AEGP_GetDynamicStreamFlags", [&]() -> PF_Err {
    if (stream == nullptr || flags == nullptr) return A_Err_GENERIC;
    // Only the hidden flag is ever reported, under the lock that its setter takes.
    MutexLock guard(active_impl().param_values_lock);
    *flags = stream->instance->stream_hidden(stream->index) ? AEGP_DynStreamFlag_HIDDEN : 0;
    return PF_Err_NONE;
  });
}

A_Err dispose_effect(AEGP_EffectRefH effect) {
  return guarded("AEGP_DisposeEffect", [&]() -> PF_Err {
    return active_impl().suites.dispose(effect) ? PF_Err_NONE : A_Err_GENERIC;
  });
}

}  // namespace

// Each function from here on returns the same table at every call, even to a later host in the
// same process. That works because the functions in the tables keep no host and look up the active
// one when called.
const PF_HandleSuite2* handle_suite() {
  return filled<PF_HandleSuite2>(kHandleSuite, [](PF_HandleSuite2& s) {
    s.host_new_handle = new_handle_callback;
    s.host_lock_handle = lock_handle_callback;
    s.host_unlock_handle = unlock_handle_callback;
    s.host_dispose_handle = dispose_handle_callback;
  });
}
const PF_WorldSuite2* world_suite() {
  return filled<PF_WorldSuite2>(kWorldSuite,
                                [](PF_WorldSuite2& s) { s.PF_GetPixelFormat = get_pixel_format; });
}
const PF_PixelFormatSuite1* pixel_format_suite() {
  // Only these three slots answer; the effect stops the process if it calls another one of this
  // suite.
  return filled<PF_PixelFormatSuite1>(kPixelFormatSuite, [](PF_PixelFormatSuite1& s) {
    s.AddSupportedPixelFormat = add_pixel_format;
    s.ClearSupportedPixelFormats = clear_pixel_formats;
    s.GetPixelFormat = premiere_get_pixel_format;
  });
}
const PF_ANSICallbacksSuite1* ansi_suite() {
  return filled<PF_ANSICallbacksSuite1>(
      kAnsiSuite, [](PF_ANSICallbacksSuite1& s) { s.sprintf = ansi_sprintf; });
}
const AEGP_UtilitySuite11* utility_suite() {
  return filled<AEGP_UtilitySuite11>(
      kUtilitySuite, [](AEGP_UtilitySuite11& s) { s.AEGP_RegisterWithAEGP = register_with_aegp; });
}
const PF_EffectSequenceDataSuite1* sequence_data_suite() {
  return filled<PF_EffectSequenceDataSuite1>(
      kSequenceDataSuite,
      [](PF_EffectSequenceDataSuite1& s) { s.PF_GetConstSequenceData = get_const_sequence_data; });
}
const PF_ParamUtilsSuite3* param_utils_suite() {
  return filled<PF_ParamUtilsSuite3>(
      kParamUtilsSuite, [](PF_ParamUtilsSuite3& s) { s.PF_UpdateParamUI = update_param_ui; });
}
const AEGP_PFInterfaceSuite1* pf_interface_suite() {
  return filled<AEGP_PFInterfaceSuite1>(kPFInterfaceSuite, [](AEGP_PFInterfaceSuite1& s) {
    s.AEGP_GetNewEffectForEffect = get_new_effect;
  });
}
const AEGP_StreamSuite10* stream_suite() {
  return filled<AEGP_StreamSuite10>(kStreamSuite, [](AEGP_StreamSuite10& s) {
    s.AEGP_GetNewEffectStreamByIndex = get_new_stream;
    s.AEGP_DisposeStream = dispose_stream;
  });
}
const AEGP_DynamicStreamSuite5* dynamic_stream_suite() {
  // Reading and setting the flags go together: an effect can read the hidden state first and skip
  // a setting that would change nothing, which would be recorded as a fault.
  return filled<AEGP_DynamicStreamSuite5>(kDynamicStreamSuite, [](AEGP_DynamicStreamSuite5& s) {
    s.AEGP_GetDynamicStreamFlags = get_dynamic_stream_flags;
    s.AEGP_SetDynamicStreamFlag = set_dynamic_stream_flag;
  });
}
const AEGP_EffectSuite4* effect_suite() {
  return filled<AEGP_EffectSuite4>(
      kEffectSuite, [](AEGP_EffectSuite4& s) { s.AEGP_DisposeEffect = dispose_effect; });
}

}  // namespace orvanel::host
