/*
 * Serves the layer and output requests an effect makes while a SmartFX frame is prepared and
 * rendered. checkout_layer clips the requested rectangle to the layer and stores layer and
 * rectangle under the checkout id; checkout_layer_pixels later finds that record and hands over
 * the input world itself or a cropped copy. Both must therefore be given the same PF_ProgressInfo,
 * which also keeps the copies alive. The two functions at the end hand out the callback tables
 * holding these functions.
 */
#include "smart_render_checkouts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "host_impl.h"
#include "slot_traps.h"

namespace orvanel::host {
namespace {

// Right and bottom are exclusive, so rectangles that only touch, such as 0..10 and 10..20, meet in
// left 10 and right 10 and count as empty. An empty result becomes all zeros, so a caller never
// gets an inverted rectangle.
PF_LRect intersection(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  return r.left < r.right && r.top < r.bottom ? r : PF_LRect{0, 0, 0, 0};
}

// A copy of part of a world, placed by its origin as a host places the
// pixels it renders for part of a layer.
std::unique_ptr<World> region_of(const World& whole, const PF_LRect& rect) {
  // The rectangle must be non-empty and lie inside the world, as nothing is checked here; the
  // clipping in checkout_layer and the empty test in checkout_layer_pixels see to both.
  auto part = std::make_unique<World>(rect.right - rect.left, rect.bottom - rect.top, whole.depth(),
                                      World::Layout{.order = whole.order()});
  const std::size_t row = static_cast<std::size_t>(part->width()) * bytes_per_pixel(whole.depth());
  for (int y = 0; y < part->height(); ++y) {
    // Each row is located through row(), so the two worlds may pad their rows differently. With
    // left 10 and 4 bytes a pixel, the copy starts 40 bytes into the source row.
    std::memcpy(part->row(y),
                whole.row(rect.top + y) +
                    static_cast<std::size_t>(rect.left) * bytes_per_pixel(whole.depth()),
                row);
  }
  part->get()->origin_x = rect.left;
  part->get()->origin_y = rect.top;
  return part;
}

PF_Err checkout_layer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                      const PF_RenderRequest* request, A_long, A_long, A_u_long,
                      PF_CheckoutResult* result) {
  return guarded("checkout_layer", [&]() -> PF_Err {
    // Index 0 needs no type check because it stands for the frame's own input world.
    if (ref == nullptr || ref->input == nullptr || ref->instance == nullptr || request == nullptr ||
        result == nullptr || index < 0 || index >= ref->instance->param_count() ||
        (index > 0 && ref->instance->param(index).param_type != PF_Param_LAYER)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Any layer parameter may be checked out, each under an id of its own.
    const World* layer = index == 0 ? ref->input : World::find(&ref->instance->param(index).u.ld);
    // A reused id is recorded but not refused: the later checkout replaces the record of the
    // earlier one.
    if (ref->checkouts.count(checkout_id) != 0) {
      active_impl().recorder.fault("checkout_layer: checkout id " + std::to_string(checkout_id) +
                                   " used twice in one frame");
    }
    // A host renders only what is asked for, as far as the layer reaches; an
    // empty request tells the layer's extent and renders nothing.
    const PF_LRect extent{0, 0, layer ? layer->width() : 0, layer ? layer->height() : 0};
    std::memset(result, 0, sizeof *result);
    // A request for -10..50 on a layer 40 wide gives 0..40. A parameter with no layer has an empty
    // extent, so its checkout succeeds with an empty result.
    result->result_rect = intersection(request->rect, extent);
    result->max_result_rect = extent;
    ref->checkouts[checkout_id] = {layer, result->result_rect};
    result->par = {1, 1};
    result->ref_width = extent.right;
    result->ref_height = extent.bottom;
    return PF_Err_NONE;
  });
}

PF_Err checkout_layer_pixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  return guarded("checkout_layer_pixels", [&]() -> PF_Err {
    // Only what pre-render checked out has pixels.
    if (ref == nullptr || pixels == nullptr || ref->checkouts.count(checkout_id) == 0) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    auto& checkout = ref->checkouts[checkout_id];
    // A second request is recorded as a fault and still answered.
    if (++checkout.pixels_asked > 1) {
      active_impl().recorder.fault("checkout_layer_pixels: checkout id " +
                                   std::to_string(checkout_id) + " asked for twice");
    }
    const PF_LRect& rect = checkout.rect;
    // Nothing to render is no error: the effect gets a null world with PF_Err_NONE and has to test
    // for it.
    if (checkout.layer == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) {
      *pixels = nullptr;
      return PF_Err_NONE;
    }
    const World& layer = *checkout.layer;
    // Only the whole input world is handed over without a copy; another layer parameter is copied
    // even when all of it was asked for.
    if (&layer == ref->input && rect.left == 0 && rect.top == 0 && rect.right == layer.width() &&
        rect.bottom == layer.height()) {
      *pixels = ref->input->get();
      return PF_Err_NONE;
    }
    // The frame's record owns the copy, so the pointer given out stays valid after this call and
    // while further regions are added.
    ref->regions.push_back(region_of(layer, rect));
    *pixels = ref->regions.back()->get();
    return PF_Err_NONE;
  });
}

// Checking in frees nothing; the copies stay with the frame's record.
PF_Err checkin_layer_pixels(PF_ProgPtr, A_long) {
  return guarded("checkin_layer_pixels", []() -> PF_Err { return PF_Err_NONE; });
}

PF_Err checkout_output(PF_ProgPtr ref, PF_EffectWorld** output) {
  return guarded("checkout_output", [&]() -> PF_Err {
    if (ref == nullptr || ref->output == nullptr || output == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *output = ref->output->get();
    return PF_Err_NONE;
  });
}

}  // namespace

PF_PreRenderCallbacks* pre_render_callbacks() {
  return filled<PF_PreRenderCallbacks>(kPreRenderCallbacks, [](PF_PreRenderCallbacks& table) {
    table.checkout_layer = checkout_layer;
  });
}

PF_SmartRenderCallbacks* smart_render_callbacks() {
  return filled<PF_SmartRenderCallbacks>(kSmartRenderCallbacks, [](PF_SmartRenderCallbacks& table) {
    table.checkout_layer_pixels = checkout_layer_pixels;
    table.checkin_layer_pixels = checkin_layer_pixels;
    table.checkout_output = checkout_output;
  });
}

}  // namespace orvanel::host
