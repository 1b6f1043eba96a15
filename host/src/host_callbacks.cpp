// The host's side of every callback and suite function the effect can call.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host_impl.h"
#include "param_validation.h"
#include "slot_traps.h"

// Tokens the AEGP suites hand out.
struct AEGP_EffectRefOpaque {
  // Not owned: the token is usable only while the instance lives.
  orvanel::host::EffectInstance* instance;
};
// Holds the instance itself rather than the effect token it was made from, so disposing of that
// token leaves the stream usable.
struct AEGP_StreamRefOpaque {
  orvanel::host::EffectInstance* instance;
  PF_ParamIndex index;
};

namespace orvanel::host {

// Notes the call, then decides whether it fails; a call that is made to fail is therefore in the
// list too. The code is written only when the answer is true, so callers set their own default
// first.
bool SubstituteHost::Impl::must_fail(const char* function, PF_Err* code) {
  std::lock_guard guard(lock);
  calls.emplace_back(function);
  auto it = failures.find(function);
  if (it == failures.end()) return false;
  // Counts down the calls that still pass. With skip at 2, the first two calls succeed and the
  // third fails, as does each later one, since the entry stays in the map.
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *code = it->second.code;
  return true;
}

void SubstituteHost::Impl::record(const char* function) {
  std::lock_guard guard(lock);
  calls.emplace_back(function);
}

// Moves a block's contents to new storage while its handle stays the same, because the handle is
// the address of block.memory and the block itself stays put. The caller holds the lock.
void SubstituteHost::Impl::move_handle(HandleBlock& block) {
  const std::size_t bytes = block.size == 0 ? 1 : block.size;
  auto storage = std::make_unique<std::byte[]>(bytes);
  std::memcpy(storage.get(), block.storage.get(), bytes);
  std::memset(block.storage.get(), static_cast<int>(kMovedAway), bytes);
  // The old storage is kept, filled with kMovedAway, so a pointer from before the move reads that
  // filler and not freed memory or the former contents.
  moved_away.push_back(std::exchange(block.storage, std::move(storage)));
  block.memory = block.storage.get();
  ++handle_counts.moves;
}

void SubstituteHost::Impl::move_unlocked() {
  std::lock_guard guard(lock);
  if (!move_unlocked_handles) return;
  for (auto& [handle, block] : handles) {
    // A block with a lock outstanding stays where it is, as the effect may be using the pointer it
    // was given.
    if (block->lock_depth == 0) move_handle(*block);
  }
}

namespace {

SubstituteHost::Impl& host_impl() {
  return SubstituteHost::active()->impl();
}

// Runs `body` unless the function was told to fail; returns its code.
template <typename Body>
PF_Err guarded(const char* function, Body body) {
  PF_Err code = PF_Err_NONE;
  if (host_impl().must_fail(function, &code)) return code;
  return body();
}

// ---------------------------------------------------------------- handles
// A block of `size` bytes made a handle, holding `contents` or, without
// them, what a host's allocator leaves in new memory (a host's new handle is
// not cleared). The caller holds impl.lock.
PF_Handle register_block(SubstituteHost::Impl& impl, std::size_t size, const void* contents) {
  auto block = std::make_unique<HandleBlock>();
  block->size = size;
  // One byte at least, so that a handle of size 0 still locks to a non-null address.
  block->storage = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
  if (contents != nullptr) {
    std::memcpy(block->storage.get(), contents, size);
  } else {
    std::memset(block->storage.get(), static_cast<int>(kFreshHandle), size);
  }
  block->memory = block->storage.get();
  // Taken before the block is moved into the map. Only the unique_ptr moves, so this address holds
  // for as long as the block is registered.
  PF_Handle handle = &block->memory;
  impl.handles.emplace(handle, std::move(block));
  ++impl.handle_counts.created;
  ++impl.handle_counts.live;
  return handle;
}

PF_Handle new_handle(A_u_longlong size) {
  auto& impl = host_impl();
  PF_Err ignored;
  // Asked before impl.lock is taken, because must_fail takes that lock itself. The failure code
  // has nowhere to go: the effect sees null.
  if (impl.must_fail("host_new_handle", &ignored)) return nullptr;
  std::lock_guard guard(impl.lock);
  return register_block(impl, static_cast<std::size_t>(size), nullptr);
}

// A lock or unlock of the sequence handle by the render command that has it.
void check_not_rendering(SubstituteHost::Impl& impl, PF_Handle handle, const char* function) {
  if (handle != nullptr && handle == SequenceDuringRender::watched_here()) {
    impl.faults.push_back(std::string(function) + ": the sequence data handle during a render");
  }
}

void* lock_handle(PF_Handle handle) {
  auto& impl = host_impl();
  PF_Err ignored;
  if (impl.must_fail("host_lock_handle", &ignored)) return nullptr;
  std::lock_guard guard(impl.lock);
  check_not_rendering(impl, handle, "host_lock_handle");
  auto it = impl.handles.find(handle);
  if (it == impl.handles.end()) {
    ++impl.handle_counts.bad;
    return nullptr;
  }
  ++impl.handle_counts.locks;
  // Locks nest: each one needs its own unlock before the block may move again.
  ++it->second->lock_depth;
  return it->second->memory;
}

// Undoes one lock. An unknown handle is counted as bad and an unlock at depth 0 as
// unlocks_without_lock; neither changes a block. With two locks held, the first unlock brings the
// depth from 2 to 1 and the second to 0, where the memory moves if moving is switched on. A
// pointer from an earlier lock is stale from then on.
void unlock_handle(PF_Handle handle) {
  auto& impl = host_impl();
  impl.record("host_unlock_handle");
  std::lock_guard guard(impl.lock);
  check_not_rendering(impl, handle, "host_unlock_handle");
  auto it = impl.handles.find(handle);
  if (it == impl.handles.end()) {
    ++impl.handle_counts.bad;
    return;
  }
  ++impl.handle_counts.unlocks;
  HandleBlock& block = *it->second;
  if (block.lock_depth == 0) {
    ++impl.handle_counts.unlocks_without_lock;
    return;
  }
  // The last lock released: from here the host may move the memory.
  if (--block.lock_depth == 0 && impl.move_unlocked_handles) impl.move_handle(block);
}

void dispose_handle(PF_Handle handle) {
  auto& impl = host_impl();
  impl.record("host_dispose_handle");
  std::lock_guard guard(impl.lock);
  auto it = impl.handles.find(handle);
  if (it == impl.handles.end()) {
    ++impl.handle_counts.bad;
    return;
  }
  // Erasing frees the block and its current storage, whatever its lock depth. Storage it left
  // behind in earlier moves stays in moved_away.
  impl.handles.erase(it);
  ++impl.handle_counts.disposed;
  --impl.handle_counts.live;
}

A_long ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  host_impl().record("sprintf");
  va_list args;
  va_start(args, format);
  const int written = std::vsprintf(buffer, format, args);
  va_end(args);
  return written;
}

// ---------------------------------------------------------------- interaction
PF_Err checkout_param(PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                      PF_ParamDef* param) {
  return guarded("checkout_param", [&] {
    if (ref == nullptr || ref->instance == nullptr || param == nullptr || index < 0 ||
        index >= ref->instance->param_count()) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    *param = ref->instance->param(index);
    if (ref->smart && index > 0 && param->param_type == PF_Param_LAYER) {
      // After Effects renders a SmartFX effect's other layers only when
      // pre-render checked them out: a layer taken this way has no pixels,
      // and the host never learns that the frame depends on it.
      const A_long dephault = param->u.ld.dephault;
      param->u.ld = PF_LayerDef{};
      param->u.ld.dephault = dephault;
      std::lock_guard guard(host_impl().lock);
      host_impl().faults.push_back("checkout_param: layer parameter " + std::to_string(index) +
                                   " in a SmartFX render; only checkout_layer gives its pixels");
    }
    ++host_impl().checkouts;
    std::lock_guard guard(host_impl().lock);
    // The checkout is remembered by the address of the effect's struct, so checkin_param must be
    // given that same struct and not a copy of it.
    host_impl().checked_out.insert(param);
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

PF_Err checkin_param(PF_ProgPtr, PF_ParamDef* param) {
  return guarded("checkin_param", [&] {
    if (param == nullptr) return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    auto& impl = host_impl();
    std::lock_guard guard(impl.lock);
    // An address that is not in the set, from a second check-in for example, is counted apart and
    // refused, so checkins goes up only for a checkout that was open.
    if (impl.checked_out.erase(param) == 0) {
      ++impl.checkins_never_checked_out;
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    ++impl.checkins;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Takes a parameter into the list being built. Each way of refusing it also sets
// add_param_refused, so the refusal stays on record even if the effect drops the returned code.
// Outside the time when params_being_added is set, the call is refused.
PF_Err add_param(PF_ProgPtr, PF_ParamIndex index, PF_ParamDefPtr def) {
  auto& impl = host_impl();
  PF_Err code = PF_Err_NONE;
  if (impl.must_fail("add_param", &code)) {
    std::lock_guard guard(impl.lock);
    impl.add_param_refused = true;
    return code;
  }
  {
    std::lock_guard guard(impl.lock);
    if (def == nullptr || impl.params_being_added == nullptr) {
      impl.add_param_refused = true;
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    // The host reads the whole record, all of it, before it takes it.
    const ParamCheck check = check_param(*def, impl.open_groups);
    if (check.code != PF_Err_NONE) {
      impl.faults.push_back("add_param: " + check.fault);
      impl.add_param_refused = true;
      return check.code;
    }
    auto& list = *impl.params_being_added;
    // A negative index appends. Any other index places the record there, growing the list if
    // needed: with one entry and index 3, the list becomes four long and entries 1 and 2 are left
    // at their default values. An index already in use is overwritten.
    if (index < 0) {
      list.push_back(*def);
    } else {
      if (static_cast<std::size_t>(index) >= list.size()) list.resize(index + 1);
      list[index] = *def;
    }
    return static_cast<PF_Err>(PF_Err_NONE);
  }
}

PF_Err abort_callback(PF_ProgPtr ref) {
  auto& impl = host_impl();
  PF_Err code = PF_Err_NONE;
  // Unless told to fail, the call takes interface_lock and drops it at once. Nothing is done under
  // it; the effect it has is that this thread waits here for as long as another thread holds that
  // lock.
  if (!impl.must_fail("abort", &code)) {
    { const std::lock_guard interface(impl.interface_lock); }
    // Copied under the lock and called without it, so the function can be replaced meanwhile, and
    // can itself use the host without meeting a lock this thread already holds.
    std::function<PF_Err()> abort;
    {
      std::lock_guard guard(impl.lock);
      abort = impl.abort;
    }
    code = abort ? abort() : PF_Err_NONE;
  }
  // Noted for a cancel from either source, a forced failure or the abort function, so that the
  // frame's record shows that the effect was told to stop.
  if (code == PF_Interrupt_CANCEL && ref != nullptr) ref->cancel_answered = true;
  return code;
}

// Works as abort_callback does: waits out a holder of interface_lock, copies the function under
// impl.lock and calls it with the lock released. With no function set, progress is accepted with
// no error. A cancel answered here is not noted in the effect's ref.
PF_Err progress_callback(PF_ProgPtr, A_long current, A_long total) {
  auto& impl = host_impl();
  PF_Err code = PF_Err_NONE;
  if (impl.must_fail("progress", &code)) return code;
  { const std::lock_guard interface(impl.interface_lock); }
  std::function<PF_Err(A_long, A_long)> progress;
  {
    std::lock_guard guard(impl.lock);
    progress = impl.progress;
  }
  return progress ? progress(current, total) : PF_Err_NONE;
}

// ---------------------------------------------------------------- smart render
PF_LRect intersection(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  return r.left < r.right && r.top < r.bottom ? r : PF_LRect{0, 0, 0, 0};
}

// A copy of part of a world, placed by its origin as a host places the
// pixels it renders for part of a layer.
std::unique_ptr<World> region_of(const World& whole, const PF_LRect& rect) {
  auto part = std::make_unique<World>(rect.right - rect.left, rect.bottom - rect.top, whole.depth(),
                                      World::Layout{.order = whole.order()});
  // The part is made without row padding, while the source may have some or be stored bottom-up,
  // so rows are copied one at a time through row(). For columns 10 to 30 at 4 bytes a pixel, each
  // copy takes 80 bytes from offset 40.
  const std::size_t row = static_cast<std::size_t>(part->width()) * bytes_per_pixel(whole.depth());
  for (int y = 0; y < part->height(); ++y) {
    std::memcpy(part->row(y),
                whole.row(rect.top + y) +
                    static_cast<std::size_t>(rect.left) * bytes_per_pixel(whole.depth()),
                row);
  }
  part->get()->origin_x = rect.left;
  part->get()->origin_y = rect.top;
  return part;
}

// The pre-render half of the layer exchange: it records under checkout_id which layer and which
// area the effect wants, and tells it what it will get. No pixels are handed over;
// checkout_layer_pixels does that later with the same id.
PF_Err checkout_layer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                      const PF_RenderRequest* request, A_long, A_long, A_u_long,
                      PF_CheckoutResult* result) {
  return guarded("checkout_layer", [&] {
    if (ref == nullptr || ref->input == nullptr || ref->instance == nullptr || request == nullptr ||
        result == nullptr || index < 0 || index >= ref->instance->param_count() ||
        (index > 0 && ref->instance->param(index).param_type != PF_Param_LAYER)) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    // Any layer parameter may be checked out, each under an id of its own.
    const World* layer = index == 0 ? ref->input : World::find(&ref->instance->param(index).u.ld);
    // Reuse is reported but not refused: the later checkout replaces the earlier one under that
    // id.
    if (ref->checkouts.count(checkout_id) != 0) {
      auto& impl = host_impl();
      std::lock_guard guard(impl.lock);
      impl.faults.push_back("checkout_layer: checkout id " + std::to_string(checkout_id) +
                            " used twice in one frame");
    }
    // A host renders only what is asked for, as far as the layer reaches; an
    // empty request tells the layer's extent and renders nothing.
    const PF_LRect extent{0, 0, layer ? layer->width() : 0, layer ? layer->height() : 0};
    std::memset(result, 0, sizeof *result);
    // For a 100 by 50 layer and a request of {80, 0, 120, 50}, the result is {80, 0, 100, 50},
    // while max_result_rect stays {0, 0, 100, 50}. This clipping is what lets region_of copy
    // without checks.
    result->result_rect = intersection(request->rect, extent);
    result->max_result_rect = extent;
    // The clipped rectangle is stored, not the requested one, since it is the area whose pixels
    // are handed out later.
    ref->checkouts[checkout_id] = {layer, result->result_rect};
    result->par = {1, 1};
    result->ref_width = extent.right;
    result->ref_height = extent.bottom;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

PF_Err checkout_layer_pixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  return guarded("checkout_layer_pixels", [&] {
    // Only what pre-render checked out has pixels.
    if (ref == nullptr || pixels == nullptr || ref->checkouts.count(checkout_id) == 0) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    // The id is known to be present from the test above, so the subscript finds the entry and does
    // not add one.
    auto& checkout = ref->checkouts[checkout_id];
    // The first request brings the count to 1; from the second on each is reported, yet still
    // answered.
    if (++checkout.pixels_asked > 1) {
      auto& impl = host_impl();
      std::lock_guard guard(impl.lock);
      impl.faults.push_back("checkout_layer_pixels: checkout id " + std::to_string(checkout_id) +
                            " asked for twice");
    }
    const PF_LRect& rect = checkout.rect;
    // An empty area or a missing layer is no error: the effect gets success and a null world, and
    // has to test for it.
    if (checkout.layer == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) {
      *pixels = nullptr;
      return static_cast<PF_Err>(PF_Err_NONE);
    }
    const World& layer = *checkout.layer;
    // The input asked for in full is handed over as it is, without a copy. In all other cases, a
    // whole layer parameter included, the effect gets a copy of the area.
    if (&layer == ref->input && rect.left == 0 && rect.top == 0 && rect.right == layer.width() &&
        rect.bottom == layer.height()) {
      *pixels = ref->input->get();
      return static_cast<PF_Err>(PF_Err_NONE);
    }
    // The ref owns the copy, so the pointer given to the effect lasts as long as the entry in
    // regions. Later additions do not disturb it, since the list holds pointers to worlds and not
    // the worlds.
    ref->regions.push_back(region_of(layer, rect));
    *pixels = ref->regions.back()->get();
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Nothing is tracked or freed on check-in; the copies stay with the ref. The call can still be
// made to fail and is noted like the others.
PF_Err checkin_layer_pixels(PF_ProgPtr, A_long) {
  return guarded("checkin_layer_pixels", [] { return static_cast<PF_Err>(PF_Err_NONE); });
}

PF_Err checkout_output(PF_ProgPtr ref, PF_EffectWorld** output) {
  return guarded("checkout_output", [&] {
    if (ref == nullptr || ref->output == nullptr || output == nullptr) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    *output = ref->output->get();
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// ---------------------------------------------------------------- suites
PF_Err get_pixel_format(const PF_EffectWorld* def, PF_PixelFormat* format) {
  return guarded("PF_GetPixelFormat", [&] {
    const World* world = World::find(def);
    if (world == nullptr || format == nullptr) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    std::lock_guard guard(host_impl().lock);
    *format = host_impl().reported_pixel_format.value_or(
        world_suite_format(*SubstituteHost::active(), *world));
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

PF_Err clear_pixel_formats(PF_ProgPtr) {
  return guarded("ClearSupportedPixelFormats", [] {
    auto& impl = host_impl();
    std::lock_guard guard(impl.lock);
    impl.pixel_formats.clear();
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Formats are kept in the order they are added, duplicates included; clear_pixel_formats is what
// empties the list.
PF_Err add_pixel_format(PF_ProgPtr, PrPixelFormat format) {
  return guarded("AddSupportedPixelFormat", [&] {
    auto& impl = host_impl();
    std::lock_guard guard(impl.lock);
    impl.pixel_formats.push_back(format);
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// The Premiere counterpart of get_pixel_format, with the same override. The format depends on the
// sample order as well as the depth, so a 16-bit BGRA world is reported as invalid.
PF_Err premiere_get_pixel_format(const PF_EffectWorld* def, PrPixelFormat* format) {
  return guarded("GetPixelFormat", [&] {
    const World* world = World::find(def);
    if (world == nullptr || format == nullptr) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    std::lock_guard guard(host_impl().lock);
    *format = static_cast<PrPixelFormat>(host_impl().reported_pixel_format.value_or(
        static_cast<PF_PixelFormat>(premiere_format(world->depth(), world->order()))));
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

A_Err register_with_aegp(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
  return guarded("AEGP_RegisterWithAEGP", [&] {
    auto& impl = host_impl();
    std::lock_guard guard(impl.lock);
    // A fixed id, the same for each registration. The name is that of the latest call, with null
    // stored as an empty name, and the effect may leave out the id pointer.
    impl.registered_id = 4242;
    impl.registered_name = name ? name : "";
    if (id != nullptr) *id = impl.registered_id;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Gives out the instance's own handle, neither copied nor locked, so the effect can reach its
// sequence data without a call to lock_handle, which is reported as a fault when made for that
// handle during its render.
PF_Err get_const_sequence_data(PF_ProgPtr ref, PF_ConstHandle* sequence_data) {
  return guarded("PF_GetConstSequenceData", [&] {
    if (ref == nullptr || ref->instance == nullptr || sequence_data == nullptr) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    *sequence_data = const_cast<PF_ConstHandle>(ref->instance->sequence_data());
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

PF_Err update_param_ui(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  return guarded("PF_UpdateParamUI", [&] {
    if (ref == nullptr || ref->instance == nullptr || def == nullptr || index < 0 ||
        index >= ref->instance->param_count()) {
      return static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    std::lock_guard guard(host_impl().lock);
    // A reference into the instance's parameter, so the assignments below change the instance
    // itself. Nothing else in the effect's record is taken over.
    PF_ParamUIFlags& flags = ref->instance->param(index).ui_flags;
    if (!ref->host->is_premiere()) {
      // After Effects takes only these two through this call; it hides a
      // parameter through its stream's dynamic flag.
      constexpr PF_ParamUIFlags kTaken = PF_PUI_ECW_SEPARATOR | PF_PUI_DISABLED;
      // Finds the bits that differ and are not accepted. As an example, let kTaken be 0011, the
      // present flags 0100 and the requested ones 0001: the difference is 0101, of which 0100 lies
      // outside kTaken, so a fault is noted.
      if (((flags ^ def->ui_flags) & ~kTaken) != 0) {
        host_impl().faults.push_back("PF_UpdateParamUI: parameter " + std::to_string(index) +
                                     " changes UI flags After Effects ignores here");
      }
      // Keeps the present bits outside kTaken and takes the rest from the request. In the same
      // example that gives 0101: the accepted bit is set and the ignored one survives.
      flags = (flags & ~kTaken) | (def->ui_flags & kTaken);
      return static_cast<PF_Err>(PF_Err_NONE);
    }
    // Premiere takes the requested flags whole, so a bit the effect leaves out is cleared.
    flags = def->ui_flags;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Makes a token the effect must give back through dispose_effect. It is also listed in effects,
// which lets free_aegp_objects delete the ones never returned.
A_Err get_new_effect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect) {
  return guarded("AEGP_GetNewEffectForEffect", [&] {
    if (ref == nullptr || ref->instance == nullptr || effect == nullptr) {
      return static_cast<PF_Err>(A_Err_GENERIC);
    }
    *effect = new AEGP_EffectRefOpaque{ref->instance};
    ++host_impl().live_aegp;
    std::lock_guard guard(host_impl().lock);
    host_impl().effects.insert(*effect);
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Makes a stream token for one parameter, to be given back through dispose_stream. Each call gives
// a new token, also for a parameter that already has one, and live_aegp counts them all together
// with the effect tokens.
A_Err get_new_stream(AEGP_PluginID, AEGP_EffectRefH effect, PF_ParamIndex index,
                     AEGP_StreamRefH* stream) {
  return guarded("AEGP_GetNewEffectStreamByIndex", [&] {
    if (effect == nullptr || stream == nullptr) return static_cast<PF_Err>(A_Err_GENERIC);
    *stream = new AEGP_StreamRefOpaque{effect->instance, index};
    ++host_impl().live_aegp;
    std::lock_guard guard(host_impl().lock);
    host_impl().streams.insert(*stream);
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

A_Err dispose_stream(AEGP_StreamRefH stream) {
  return guarded("AEGP_DisposeStream", [&] {
    std::lock_guard guard(host_impl().lock);
    // Deleted only if it was still listed. A null token, or one already disposed of, is not in the
    // set and gets an error instead of a second delete.
    if (host_impl().streams.erase(stream) == 0) return static_cast<PF_Err>(A_Err_GENERIC);
    delete stream;
    --host_impl().live_aegp;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean,
                              A_Boolean set) {
  return guarded("AEGP_SetDynamicStreamFlag", [&] {
    if (stream == nullptr) return static_cast<PF_Err>(A_Err_GENERIC);
    // Other flags are accepted and change nothing. Only the hidden state is kept, and
    // get_dynamic_stream_flags reports only that one.
    if (flag == AEGP_DynStreamFlag_HIDDEN) {
      std::lock_guard guard(host_impl().lock);
      // Each setting rebuilds the effect's controls in the panel and the
      // timeline, whether or not the flag changes.
      if (stream->instance->stream_hidden(stream->index) == (set != 0)) {
        host_impl().faults.push_back("AEGP_SetDynamicStreamFlag: parameter " +
                                     std::to_string(stream->index) +
                                     " set to the hidden state it has");
      }
      stream->instance->set_stream_hidden(stream->index, set != 0);
    }
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

A_Err get_dynamic_stream_flags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
  return guarded("AEGP_GetDynamicStreamFlags", [&] {
    if (stream == nullptr || flags == nullptr) return static_cast<PF_Err>(A_Err_GENERIC);
    std::lock_guard guard(host_impl().lock);
    *flags = stream->instance->stream_hidden(stream->index) ? AEGP_DynStreamFlag_HIDDEN : 0;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Works as dispose_stream does: the token must still be listed, or the call is refused. Streams
// made from the token remain valid, as they hold the instance and not the token.
A_Err dispose_effect(AEGP_EffectRefH effect) {
  return guarded("AEGP_DisposeEffect", [&] {
    std::lock_guard guard(host_impl().lock);
    if (host_impl().effects.erase(effect) == 0) return static_cast<PF_Err>(A_Err_GENERIC);
    delete effect;
    --host_impl().live_aegp;
    return static_cast<PF_Err>(PF_Err_NONE);
  });
}

// Every suite is offered complete: the slots the effect may call are set by
// name, every other slot holds a trap that names it.
template <typename Suite, typename Fill>
const Suite* make_suite(const SlotTable& slots, Fill fill) {
  // Built once, on the first call, and kept for the life of the program, so the effect can hold on
  // to the pointer. The traps go in first and fill then replaces the slots that work; the other
  // way round, the traps would cover them.
  static const Suite suite = [&] {
    Suite table = armed<Suite>(slots);
    fill(table);
    return table;
  }();
  return &suite;
}

// Uses the same functions as util_callbacks, so a handle made through one can be locked, unlocked
// or disposed of through the other.
const PF_HandleSuite2* handle_suite() {
  return make_suite<PF_HandleSuite2>(kHandleSuite, [](PF_HandleSuite2& s) {
    s.host_new_handle = new_handle;
    s.host_lock_handle = lock_handle;
    s.host_unlock_handle = unlock_handle;
    s.host_dispose_handle = dispose_handle;
  });
}
const PF_WorldSuite2* world_suite() {
  return make_suite<PF_WorldSuite2>(
      kWorldSuite, [](PF_WorldSuite2& s) { s.PF_GetPixelFormat = get_pixel_format; });
}
const PF_PixelFormatSuite1* pixel_format_suite() {
  return make_suite<PF_PixelFormatSuite1>(kPixelFormatSuite, [](PF_PixelFormatSuite1& s) {
    s.AddSupportedPixelFormat = add_pixel_format;
    s.ClearSupportedPixelFormats = clear_pixel_formats;
    s.GetPixelFormat = premiere_get_pixel_format;
  });
}
const PF_ANSICallbacksSuite1* ansi_suite() {
  return make_suite<PF_ANSICallbacksSuite1>(
      kAnsiSuite, [](PF_ANSICallbacksSuite1& s) { s.sprintf = ansi_sprintf; });
}
const AEGP_UtilitySuite11* utility_suite() {
  return make_suite<AEGP_UtilitySuite11>(
      kUtilitySuite, [](AEGP_UtilitySuite11& s) { s.AEGP_RegisterWithAEGP = register_with_aegp; });
}
const PF_EffectSequenceDataSuite1* sequence_data_suite() {
  return make_suite<PF_EffectSequenceDataSuite1>(
      kSequenceDataSuite,
      [](PF_EffectSequenceDataSuite1& s) { s.PF_GetConstSequenceData = get_const_sequence_data; });
}
const PF_ParamUtilsSuite3* param_utils_suite() {
  return make_suite<PF_ParamUtilsSuite3>(
      kParamUtilsSuite, [](PF_ParamUtilsSuite3& s) { s.PF_UpdateParamUI = update_param_ui; });
}
const AEGP_PFInterfaceSuite1* pf_interface_suite() {
  return make_suite<AEGP_PFInterfaceSuite1>(kPFInterfaceSuite, [](AEGP_PFInterfaceSuite1& s) {
    s.AEGP_GetNewEffectForEffect = get_new_effect;
  });
}
const AEGP_StreamSuite10* stream_suite() {
  return make_suite<AEGP_StreamSuite10>(kStreamSuite, [](AEGP_StreamSuite10& s) {
    s.AEGP_GetNewEffectStreamByIndex = get_new_stream;
    s.AEGP_DisposeStream = dispose_stream;
  });
}
const AEGP_DynamicStreamSuite5* dynamic_stream_suite() {
  return make_suite<AEGP_DynamicStreamSuite5>(kDynamicStreamSuite, [](AEGP_DynamicStreamSuite5& s) {
    s.AEGP_GetDynamicStreamFlags = get_dynamic_stream_flags;
    s.AEGP_SetDynamicStreamFlag = set_dynamic_stream_flag;
  });
}
const AEGP_EffectSuite4* effect_suite() {
  return make_suite<AEGP_EffectSuite4>(
      kEffectSuite, [](AEGP_EffectSuite4& s) { s.AEGP_DisposeEffect = dispose_effect; });
}

// Which kind of host offers a suite; acquire_suite compares it with the active host.
enum class Offered { both, after_effects_only, premiere_only };

struct SuiteEntry {
  const char* name;
  A_long version;
  const void* (*suite)();
  Offered offered;
};

// Gives the typed suite functions one common signature, so that their addresses fit in a single
// table. The suite is built only when the entry is called, not when the table is.
template <auto Suite>
const void* erase() {
  return Suite();
}

// Looked up by exact name and version. A suite listed here in one version is not found under
// another, and the effect has to cope with that as with a missing suite.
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
  auto& impl = host->impl();
  std::lock_guard guard(impl.lock);
  // Requests are noted before anything is decided, so refused ones are in the list too, a null
  // name as an empty one.
  impl.suites_requested.emplace_back(name ? name : "");
  if (name == nullptr || suite == nullptr || impl.withheld.count(name) != 0) return kSuiteNotFound;
  for (const SuiteEntry& entry : suite_table) {
    // Both must match. Once an entry does, a host of the wrong kind ends the search with a break,
    // and the effect gets the same not-found code as for an unknown or withheld suite. In those
    // cases *suite is left as it was.
    if (std::strcmp(entry.name, name) != 0 || entry.version != version) continue;
    if (entry.offered == Offered::premiere_only && !host->is_premiere()) break;
    if (entry.offered == Offered::after_effects_only && host->is_premiere()) break;
    *suite = entry.suite();
    // Raised only on success, so just the suites actually handed out need a release.
    ++impl.suites_held;
    return kSPNoError;
  }
  return kSuiteNotFound;
}

SPErr release_suite(const char*, A_long) {
  auto& impl = host_impl();
  std::lock_guard guard(impl.lock);
  // One balance for all suites together: name and version are not looked at, so the count tells
  // how many are held and not which.
  --impl.suites_held;
  return kSPNoError;
}

}  // namespace

// The lock covers both the lookup and the copying, so the source cannot move or be disposed of in
// between. The copy has its own block at lock depth 0, whatever the depth of the source. An
// unknown source gives null and is not counted as bad.
PF_Handle copy_handle(SubstituteHost::Impl& impl, PF_Handle source) {
  if (source == nullptr) return nullptr;
  std::lock_guard guard(impl.lock);
  const auto it = impl.handles.find(source);
  if (it == impl.handles.end()) return nullptr;
  return register_block(impl, it->second->size, it->second->memory);
}

PF_Handle handle_holding(SubstituteHost::Impl& impl, const std::vector<std::byte>& bytes) {
  std::lock_guard guard(impl.lock);
  // An empty vector may give a null data(). The block is then filled as a fresh one, with 0 bytes
  // written, so the result is the same: a valid handle of size 0.
  return register_block(impl, bytes.size(), bytes.data());
}

// Copies the bytes out under the lock and leaves the lock depth and the counts alone. An unknown
// handle and one of size 0 both give an empty vector, so the result does not tell them apart.
std::vector<std::byte> bytes_of_handle(SubstituteHost::Impl& impl, PF_Handle handle) {
  std::lock_guard guard(impl.lock);
  const auto it = impl.handles.find(handle);
  if (it == impl.handles.end()) return {};
  const auto* start = static_cast<const std::byte*>(it->second->memory);
  return {start, start + it->second->size};
}

void release_handle(SubstituteHost::Impl& impl, PF_Handle handle) {
  std::lock_guard guard(impl.lock);
  // Null or unknown handles are passed over without being counted as bad. A known one goes into
  // the same disposed and live counts as those the effect disposes of.
  if (impl.handles.erase(handle) == 0) return;
  ++impl.handle_counts.disposed;
  --impl.handle_counts.live;
}

// Deletes the tokens the effect never gave back. The sets are cleared so that no deleted pointer
// stays listed, which a later dispose call would delete again. live_aegp keeps its value.
void free_aegp_objects(SubstituteHost::Impl& impl) {
  std::lock_guard guard(impl.lock);
  for (AEGP_EffectRefH effect : impl.effects) delete effect;
  for (AEGP_StreamRefH stream : impl.streams) delete stream;
  impl.effects.clear();
  impl.streams.clear();
}

// One table shared by all callers and not const, so a change made through the pointer is seen by
// everyone who uses it later.
PF_UtilCallbacks* util_callbacks() {
  static PF_UtilCallbacks callbacks = [] {
    auto table = armed<PF_UtilCallbacks>(kUtilCallbacks);
    table.host_new_handle = new_handle;
    table.host_lock_handle = lock_handle;
    table.host_unlock_handle = unlock_handle;
    table.host_dispose_handle = dispose_handle;
    table.ansi.sprintf = ansi_sprintf;
    return table;
  }();
  return &callbacks;
}

// Returned by value, unlike the other tables: each caller gets its own copy and can change it
// without touching the shared one.
PF_InteractCallbacks interact_callbacks() {
  static const PF_InteractCallbacks callbacks = [] {
    auto table = armed<PF_InteractCallbacks>(kInteractCallbacks);
    table.checkout_param = checkout_param;
    table.checkin_param = checkin_param;
    table.add_param = add_param;
    table.abort = abort_callback;
    table.progress = progress_callback;
    return table;
  }();
  return callbacks;
}

// The effect's way to the suites in suite_table. Acquiring and releasing work; the other slots
// keep their traps.
SPBasicSuite* basic_suite() {
  static SPBasicSuite suite = [] {
    auto table = armed<SPBasicSuite>(kBasicSuite);
    table.AcquireSuite = acquire_suite;
    table.ReleaseSuite = release_suite;
    return table;
  }();
  return &suite;
}

// Only checkout_layer works in this phase. Its records in the ref are what checkout_layer_pixels
// draws on in the render that follows, so pre-render has to come first with the same ref data.
PF_PreRenderCallbacks* pre_render_callbacks() {
  static PF_PreRenderCallbacks callbacks = [] {
    auto table = armed<PF_PreRenderCallbacks>(kPreRenderCallbacks);
    table.checkout_layer = checkout_layer;
    return table;
  }();
  return &callbacks;
}

PF_SmartRenderCallbacks* smart_render_callbacks() {
  static PF_SmartRenderCallbacks callbacks = [] {
    auto table = armed<PF_SmartRenderCallbacks>(kSmartRenderCallbacks);
    table.checkout_layer_pixels = checkout_layer_pixels;
    table.checkin_layer_pixels = checkin_layer_pixels;
    table.checkout_output = checkout_output;
    return table;
  }();
  return &callbacks;
}

// On Premiere the value is a Premiere format cast to this type, so it must be read as one. For
// After Effects the depth alone decides, and the sample order is not looked at.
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
  // Reached only by a depth that is none of the three enumerators.
  return PF_PixelFormat_INVALID;
}

PrPixelFormat premiere_format(Depth depth, Order order) {
  const bool bgra = order == Order::bgra;
  // Starts as invalid, so a combination with no format of its own needs no branch: 16-bit BGRA
  // leaves the switch with this value.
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
