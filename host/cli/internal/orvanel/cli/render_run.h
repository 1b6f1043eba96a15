#pragma once

// One render of a clip through the effect: the host's command sequence, the
// frames in flight, the output in order, cancel and progress.

#include <atomic>
#include <string>
#include <vector>

#include "orvanel/cli/effect_session.h"
#include "orvanel/cli/media.h"
#include "orvanel/cli/options.h"
#include "orvanel/cli/plugin_module.h"
#include "orvanel/cli/run_timing.h"

namespace orvanel::cli {

struct PanelFrame {
  long frame = 0;
  std::string reason;
};

struct RunSummary {
  long frames_written = 0;
  long frames_skipped = 0;  // there already (--skip-existing)
  double frames_per_second = 0;
  std::vector<PanelFrame> panels;
  bool interrupted = false;
  RunTiming timing;
};

// Set from the SIGINT handler; the host's abort callback reports cancel
// while it is set.
extern std::atomic<bool> cancel_requested;

// Plays GLOBAL_SETUP (then compares the PiPL: PiplError on a mismatch),
// PARAMS_SETUP, SEQUENCE_SETUP, UPDATE_PARAMS_UI, the frames, SEQUENCE_SETDOWN
// and GLOBAL_SETDOWN. Throws InputError, OutputError, PiplError or
// EffectError.
RunSummary render_clip(const LoadedModule& module, const Options& options);

// The About text of the effect, as the host would show it.
std::string about_text(const LoadedModule& module, const Options& options);

}  // namespace orvanel::cli
