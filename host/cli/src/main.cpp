// orvanel-render: renders images and videos through the Orvanel effect module,
// playing the host's side of the effect protocol.

#include <cstdio>
#include <iostream>

#include "orvanel/cli/media.h"
#include "orvanel/cli/options.h"
#include "orvanel/cli/plugin_module.h"
#include "orvanel/cli/render_run.h"
#include "orvanel/platform/interrupt.h"

namespace {

using namespace orvanel::cli;

// The values are what scripts see, so keep them stable. 130 is the shell's customary status for
// Ctrl-C: 128 plus signal number 2.
enum ExitStatus {
  kOk = 0,
  kRenderFailed = 1,
  kUsage = 2,
  kPanels = 3,
  kBadInput = 4,
  kNoModule = 5,
  kPiplMismatch = 6,
  kBadOutput = 7,
  kInterrupted = 130
};

extern "C" void on_interrupt(int) {
  // The handler is reset before it runs: a second Ctrl-C ends the program.
  cancel_requested.store(true);
}

// Called just before rendering, so that until then Ctrl-C ends the program at once.
void install_signal_handlers() {
  orvanel::platform::handle_first_interrupt(on_interrupt);
  // ffmpeg that stopped reading is seen as a failed write.
  orvanel::platform::ignore_broken_pipes();
}

// Returns the status it was given, so that a caller can report and leave in one statement.
int fail(int status, const std::string& message) {
  std::cerr << "orvanel-render: " << message << "\n";
  return status;
}

// Turns each outcome into an exit status. Help and probe are answered first because they need no
// effect module; about and rendering load one.
int run(const std::vector<std::string>& args) {
  Options options;
  try {
    options = parse_options(args);
  } catch (const UsageError& e) {
    return fail(kUsage, std::string(e.what()) + "\nTry 'orvanel-render --help'.");
  }
  if (options.action == Options::Action::help) {
    std::cout << help_text();
    return kOk;
  }
  if (options.action == Options::Action::probe) {
    try {
      const MediaInfo info = probe_input(options.input);
      // One key=value line per fact on standard output, for other programs to read. The temporary
      // string behind c_str lives until the printf call is done.
      std::printf("frames=%s\nwidth=%d\nheight=%d\nrate=%s\naudio=%d\noffset=%.6f\n",
                  info.frame_count ? std::to_string(*info.frame_count).c_str() : "unknown",
                  info.width, info.height, info.frame_rate.c_str(), info.audio_streams,
                  info.picture_offset);
      return kOk;
    } catch (const InputError& e) {
      return fail(kBadInput, e.what());
    }
  }
  try {
    // The module stays in this scope until the report is printed, so it outlives the whole render.
    const LoadedModule module = load_module(find_module(options.plugin));
    if (options.action == Options::Action::about) {
      std::cout << about_text(module, options) << "\n";
      return kOk;
    }
    install_signal_handlers();
    const RunSummary summary = render_clip(module, options);
    // The report goes to standard error, as does everything else after a render; standard output
    // stays empty.
    std::fprintf(stderr, "orvanel-render: %ld frame%s written to %s (%.2f fps)\n",
                 summary.frames_written, summary.frames_written == 1 ? "" : "s",
                 options.output.string().c_str(), summary.frames_per_second);
    if (summary.frames_skipped > 0) {
      std::fprintf(stderr, "orvanel-render: %ld frame%s there already, not rendered again\n",
                   summary.frames_skipped, summary.frames_skipped == 1 ? "" : "s");
    }
    if (options.timing) std::fputs(timing_report(summary.timing).c_str(), stderr);
    if (!summary.panels.empty()) {
      std::fprintf(stderr, "orvanel-render: %zu frame%s carry a message panel:\n",
                   summary.panels.size(), summary.panels.size() == 1 ? "" : "s");
      for (const auto& panel : summary.panels) {
        std::fprintf(stderr, "  frame %ld: %s\n", panel.frame, panel.reason.c_str());
      }
    }
    // An interrupt is reported after the summary, so the user still sees how many frames were
    // written, and it takes precedence over panels. Panels alone change the status only when the
    // option asks for it.
    if (summary.interrupted) return fail(kInterrupted, "interrupted");
    if (!summary.panels.empty() && options.fail_on_panel) return kPanels;
    return kOk;
  } catch (const ModuleError& e) {
    return fail(kNoModule, e.what());
  } catch (const PiplError& e) {
    return fail(kPiplMismatch, e.what());
  } catch (const InputError& e) {
    return fail(kBadInput, e.what());
  } catch (const OutputError& e) {
    return fail(kBadOutput, e.what());
  } catch (const std::exception& e) {
    // Handlers are tried in order, so the general one has to stay last: it takes the failures that
    // have no status of their own.
    return fail(kRenderFailed, e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is the program's own name and is left out.
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
