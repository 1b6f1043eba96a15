#pragma once

// The message panels a frame can carry instead of the engine's picture, and
// their texts, all in one table.

#include <string>
#include <string_view>

namespace orvanel::shell {

enum class PanelKind {
  engine_not_started,  // an earlier start failed: the engine is not asked
  engine_unreachable,
  plugin_missing,   // the engine has no plug-in for this effect
  plugin_failed,    // the engine's call failed
  client_failed,    // anything else went wrong on our side
  result_failed,    // the engine answered with an error
  result_unusable,  // the answer's picture cannot be used
};

struct PanelText {
  std::string_view title;
  std::string_view subtitle;  // empty: the failure's own first line
  std::string_view detail;
};

const PanelText& panel_text(PanelKind kind);

// A panel to draw: its kind and, where the subtitle is the failure's own
// text, that text's first line.
struct Panel {
  PanelKind kind;
  std::string reason;
};

// The text up to its first line break.
std::string first_line(std::string_view text);

// Whether an engine's message says that the effect's plug-in is missing.
bool names_missing_plugin(std::string_view text);

}  // namespace orvanel::shell
