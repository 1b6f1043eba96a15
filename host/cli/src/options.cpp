/*
 * Turns the command line into an Options value that the rest of the program can act on, and throws
 * UsageError for input it rejects. parse_options walks the arguments once from left to right,
 * while the small helpers in the unnamed namespace convert single values and word their own
 * errors. Rules that depend on several arguments, such as how many paths an action takes, are
 * checked after that walk, when the action and the paths are known. The usage text at the end is
 * kept by hand, apart from the parser.
 */
#include "orvanel/cli/options.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "orvanel/cli/media.h"

namespace orvanel::cli {
namespace {

// Accepts a string only if the whole of it is one decimal number. from_chars skips no blanks and
// takes no leading plus sign, so " 5" and "+5" are refused. The parameter what opens the error
// message and is an option name or a phrase such as "--press frame".
long parse_number(const std::string& text, const std::string& what, long minimum) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // Each test catches a different failure: error is set for text without leading digits and for
  // values too big for long, at != end catches trailing characters ("12x" stops at the x), and the
  // minimum turns away negative numbers where it is 0 or more.
  if (text.empty() || error != std::errc() || at != end || value < minimum) {
    throw UsageError(what + ": '" + text + "' is not a number of at least " +
                     std::to_string(minimum));
  }
  return value;
}

// Returns the position in choices counted from 1, not 0: with {"1a", "1b", "1c"}, "1b" gives 2.
// Callers rely on this base as well as on the order of their lists, so reordering a list changes
// what the option means. The match is exact, including case.
int choice(const std::string& option, const std::string& value,
           const std::vector<std::string>& choices) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == value) return static_cast<int>(i) + 1;
  }
  // Builds the list for the message, such as "8|16|32"; the separator is left out while known is
  // still empty.
  std::string known;
  for (const auto& c : choices) known += (known.empty() ? "" : "|") + c;
  throw UsageError(option + ": '" + value + "' is not one of " + known);
}

// Reads a half-open range, where end is one past the last frame. "5" gives start 5 and end 6,
// "10:20" covers frames 10 to 19, and ":20" starts at 0.
void parse_frames(const std::string& text, Options& options) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    options.start = parse_number(text, "--frames", 0);
    options.end = options.start + 1;
    return;
  }
  // The split is at the first colon, so "1:2:3" leaves "2:3" as the last part, which parse_number
  // then refuses.
  const std::string first = text.substr(0, colon), last = text.substr(colon + 1);
  options.start = first.empty() ? 0 : parse_number(first, "--frames", 0);
  // The minimum of start + 1 keeps the range from being empty or reversed: after start 5, "5:5" is
  // refused and "5:6" is one frame. This is why start has to be parsed first. An empty last part
  // leaves options.end as it was.
  if (!last.empty()) options.end = parse_number(last, "--frames", options.start + 1);
}

Press parse_press(const std::string& text) {
  const auto at = text.rfind('@');
  if (at == std::string::npos)
    throw UsageError("--press: expected PARAM@FRAME, got '" + text + "'");
  Press press;
  press.before_frame = parse_number(text.substr(at + 1), "--press frame", 0);
  std::string name = text.substr(0, at);
  // The file after "target=" (7 characters) is set aside and the name cut back to "target", so
  // that the lookup below needs just one entry for both forms. A plain "target" leaves new_target
  // empty.
  if (name.rfind("target=", 0) == 0) {
    press.new_target = name.substr(7);
    if (press.new_target.empty()) throw UsageError("--press: target= needs a file");
    name = "target";
  }
  // Subtracting 1 turns choice's position into an enumerator value, "help" becoming 0. The list
  // must therefore stay in the same order as the enumerators of Press::Param.
  press.param =
      static_cast<Press::Param>(choice("--press", name, {"help", "reconnect", "target"}) - 1);
  return press;
}

// hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1. The
// upper bound of 64 equals the limit that --threads enforces.
int default_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 64u));
}

}  // namespace

// Options may stand before, between or after the paths. A repeated single-value option overwrites
// the earlier one, while each --press adds to the list in the order given. --help returns at once,
// so arguments after it are not checked, but an error before it still throws.
Options parse_options(const std::vector<std::string>& args) {
  Options options;
  options.threads = default_threads();
  std::vector<std::string> positional;
  bool given_start_number = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves i past it, so the loop doesn't treat it as an option or a
    // path. It is taken even if it begins with a dash: "--target --quiet" makes "--quiet" the
    // target. arg still names the option afterwards, because the reference was bound before i
    // moved.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      options.action = Options::Action::help;
      return options;
    } else if (arg == "--about") {
      options.action = Options::Action::about;
    } else if (arg == "--probe") {
      options.action = Options::Action::probe;
    } else if (arg == "--plugin") {
      options.plugin = value();
    } else if (arg == "--target") {
      options.target = value();
    } else if (arg == "--model") {
      options.model = choice(arg, value(), {"1a", "1b", "1c"});
    } else if (arg == "--faces") {
      options.face_mode = choice(arg, value(), {"all", "first", "biggest"});
    } else if (arg == "--show") {
      options.show = choice(arg, value(), {"result", "mask"});
    } else if (arg == "--depth") {
      // This holds a position, not a bit count: "16" gives 2 and so selects sixteen.
      const int depth = choice(arg, value(), {"8", "16", "32"});
      options.depth = depth == 1   ? host::Depth::eight
                      : depth == 2 ? host::Depth::sixteen
                                   : host::Depth::thirty_two;
    } else if (arg == "--host") {
      options.premiere = choice(arg, value(), {"ae", "premiere"}) == 2;
    } else if (arg == "--classic") {
      options.classic = true;
    } else if (arg == "--threads") {
      options.threads = static_cast<int>(parse_number(value(), arg, 1));
      if (options.threads > 64) throw UsageError("--threads: at most 64");
    } else if (arg == "--frames") {
      parse_frames(value(), options);
    } else if (arg == "--start-number") {
      options.start_number = parse_number(value(), arg, 0);
      // Records that the option was present, which start_number alone can't tell when someone
      // passes the default value explicitly. The check on OUTPUT at the end needs to know.
      given_start_number = true;
    } else if (arg == "--skip-existing") {
      options.skip_existing = true;
    } else if (arg == "--no-audio") {
      options.audio = false;
    } else if (arg == "--press") {
      options.presses.push_back(parse_press(value()));
    } else if (arg == "--fail-on-panel") {
      options.fail_on_panel = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--timing") {
      options.timing = true;
    } else if (arg == "--") {
      // After "--" the remaining arguments are taken as paths, so a file whose name starts with a
      // dash can be given.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      // A lone "-" also ends up here, since the test for unknown options wants more than one
      // character.
      positional.push_back(arg);
    }
  }
  // --about and --probe merely set the action in the loop, so whichever comes last wins and
  // options that follow, such as --plugin, are still read. Their path counts can be judged only
  // now.
  if (options.action == Options::Action::about) {
    if (!positional.empty()) throw UsageError("--about takes no INPUT or OUTPUT");
    return options;
  }
  if (options.action == Options::Action::probe) {
    if (positional.size() != 1) throw UsageError("--probe takes INPUT only");
    options.input = positional[0];
    return options;
  }
  if (positional.size() != 2) throw UsageError("expected INPUT and OUTPUT");
  options.input = positional[0];
  options.output = positional[1];
  // The kind of output decides whether frames get numbered files of their own. --start-number and
  // --skip-existing work on such files, so "--start-number 5 in.mp4 out.mp4" is refused. If both
  // options were given, the message names --skip-existing.
  const OutputKind kind = output_kind(options.output);
  const bool numbered = kind == OutputKind::folder || kind == OutputKind::sequence;
  if (!numbered && (options.skip_existing || given_start_number)) {
    // The std::string wrapper is needed: both arms of the conditional are plain character
    // pointers, and two of those can't be joined with +.
    throw UsageError(std::string(options.skip_existing ? "--skip-existing" : "--start-number") +
                     " needs a folder or an image sequence (e.g. out/shot_%04d.png) as OUTPUT");
  }
  return options;
}

// Option names, choices and defaults are repeated here by hand, so a change in parse_options needs
// the same change in this text. Inside the raw literal line breaks and spaces print as they stand,
// and a closing parenthesis directly followed by a double quote would end it early.
std::string help_text() {
  return R"(Usage: orvanel-render [options] INPUT OUTPUT
       orvanel-render [--plugin PATH] [--host ae|premiere] --about
       orvanel-render --probe INPUT

Renders INPUT through the Orvanel effect, as a compositing host does, and
writes OUTPUT. The effect starts the VANTIR engine by itself when it is down.

INPUT   a still image, a folder of images (sorted by name), or any video
        ffmpeg can read
OUTPUT  a video (by its extension, e.g. .mp4, .mkv, .avi), an image (.png,
        .jpg, .tif, ...: the first frame of the range), an image sequence (a
        name with a number pattern: shot_%04d.png or shot_####.png), or a
        folder (an existing folder or a name ending in '/': frame_000001.png,
        ...)

Effect parameters (defaults are the effect's own):
  --target FILE        the Target Face layer (an image); none when absent
  --model 1a|1b|1c     Model: VarodOrod 1a (default), 1b or 1c
  --faces all|first|biggest
                       Face Selection (default: first)
  --show result|mask   Output: the swapped picture (default) or the mask

Host:
  --plugin PATH        the Orvanel module to load (default: the one installed
                       or built beside this program); its PiPL is PATH with
                       .so replaced by .pipl
  --host ae|premiere   play After Effects (default) or Premiere Pro
  --depth 8|16|32      bits per channel of the host's ARGB worlds (default 8;
                       16-bit worlds run 0..32768, 32 is float)
  --classic            send PF_Cmd_RENDER instead of smart rendering (Premiere
                       renders no other way)
  --threads N          frames in flight at once (default: the number of
                       cores)
  --frames START:END   render frames START to END-1, counted from 0; either
                       side may be empty; a single number renders one frame.
                       A video of constant frame rate is sought, not read
                       from its start

Output:
  --start-number N     the file number of the source's first frame in a folder
                       or image sequence (default 1): frame F is written as
                       number N + F, whatever --frames says, so parts of a
                       clip rendered apart form one sequence
  --skip-existing      render only the frames whose files are missing from the
                       folder or image sequence (frames are written under a
                       hidden partial name and renamed once complete)
  --no-audio           leave the source's audio out of a video output (by
                       default its audio streams are kept, cut to the frames
                       rendered)

Harness:
  --about              print the effect's About text and exit
  --probe              print what INPUT holds as key=value lines (frames, or
                       "unknown", width, height, rate, audio streams,
                       offset: seconds from the file's start to its first
                       picture) and exit
  --press PARAM@FRAME  press a parameter before frame FRAME of the range
                       (repeatable): help (Help / Contact), reconnect
                       (Reconnect), target or target=FILE (Target Face
                       changed, optionally to a new image); the Reconnect
                       button's visibility is printed after each press
  --fail-on-panel      exit with status 3 when a frame carries a message panel
  --quiet              no progress display
  --timing             report, on standard error, the time each frame spent in
                       the effect's render commands and the time spent
                       reading the input and writing the output

Progress goes to standard error: a bar on a terminal, plain lines otherwise.
Ctrl-C cancels: frames in flight end through the effect's cancel path, no new
frame starts and the output written so far is closed properly. A second Ctrl-C
ends the program at once.

A frame is counted as carrying a message panel when the effect wrote an
error line to its log while rendering it, or when the Reconnect button was
shown both before and after the frame (the effect skipped the engine because
an earlier start of it failed).

Exit status: 0 every frame rendered (frames with a message panel are listed),
1 rendering failed, 2 bad command line, 3 a message panel with
--fail-on-panel, 4 unusable input, 5 module missing or not loadable, 6 PiPL
does not match the module, 7 output cannot be written, 130 interrupted.
)";
}

}  // namespace orvanel::cli
