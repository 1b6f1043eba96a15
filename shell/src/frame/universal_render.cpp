#include "orvanel/shell/universal_render.h"

#include <memory>
#include <utility>

#include "frame_context.h"
#include "frame_delivery.h"
#include "frame_exchange.h"
#include "frame_request.h"
#include "orvanel/shell/core/host.h"
#include "vtr/rest.h"

namespace orvanel::shell {

PF_Err UniversalRender(PF_InData* in_data, PF_LayerDef* input, PF_OutData* out_data,
                       PF_LayerDef* output, const PluginParams* params, std::int32_t bit_depth,
                       std::int32_t pixel_format, globalData* global) {
  const std::shared_ptr<VTR::Rest> client = ensure_client(*global);
  FrameContext frame{
      in_data, out_data, input, output, pixel_format, ratio(in_data->downsample_x), client->pixels};
  VTR::Value args = build_request(frame, *params, bit_depth);
  // An input that cannot be read is no frame at all: the engine is not
  // asked, and the host learns that nothing was produced.
  if (frame.render_err != PF_Err_NONE) return frame.render_err;
  Exchange exchange = exchange_with_engine(frame, *client, std::move(args));
  const PF_Err delivered = deliver(frame, std::move(exchange), bit_depth);
  // After a cancel nothing was written: the host must not take the output
  // for a finished frame (After Effects would cache it).
  return frame.render_err == PF_Interrupt_CANCEL ? PF_Interrupt_CANCEL : delivered;
}

}  // namespace orvanel::shell
