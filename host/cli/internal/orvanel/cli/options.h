#pragma once

// The command line of orvanel-render.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanel/host/world.h"

namespace orvanel::cli {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parameter pressed before a frame is rendered.
struct Press {
  enum class Param { help, reconnect, target };
  Param param = Param::help;
  long before_frame = 0;             // counted from the first frame rendered
  std::filesystem::path new_target;  // target only; empty keeps the layer
};

struct Options {
  enum class Action { render, about, help, probe };
  Action action = Action::render;
  std::filesystem::path input;
  std::filesystem::path output;
  std::optional<std::filesystem::path> plugin;
  std::optional<std::filesystem::path> target;
  // Popup values as the effect numbers them; the defaults are the effect's.
  int model = 1;      // 1a
  int face_mode = 2;  // first
  int show = 1;       // result
  host::Depth depth = host::Depth::eight;
  bool premiere = false;
  bool classic = false;
  int threads = 1;  // parse_options sets the number of cores
  long start = 0;
  std::optional<long> end;  // exclusive
  long start_number = 1;    // the file number of the source's frame 0
  bool skip_existing = false;
  bool audio = true;
  std::vector<Press> presses;
  bool fail_on_panel = false;
  bool quiet = false;
  bool timing = false;
};

Options parse_options(const std::vector<std::string>& args);
std::string help_text();

}  // namespace orvanel::cli
