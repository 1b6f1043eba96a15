/*
 * Keeps the fixed panel texts in a table indexed by PanelKind, beside two text helpers with which
 * the exchange picks a panel and shortens its reason.
 */
#include "frame_panels.h"

#include <array>
#include <cstddef>

namespace orvanel::shell {
namespace {

constexpr std::string_view kCantConnect = "Can't connect to the VANTIR";
constexpr std::string_view kStartIt = "Please start or restart it.";
constexpr std::string_view kCheckLogs = "Check logs for details";

// In the order of PanelKind.
constexpr std::array<PanelText, 7> kPanels = {{
    {kCantConnect, kStartIt, "Then, click the Reconnect button from this plugin."},
    {kCantConnect, kStartIt, "Then, click the Reconnect button from this plugin"},
    {"Python plugin not installed", "", "Please re-install the plugin"},
    {"Error in Dravo VANTIR Plugin", "", kCheckLogs},
    {"Generic Error in Dravo VANTIR", "", kCheckLogs},
    {"Error in Dravo VANTIR", "", kCheckLogs},
    {"Invalid result image", "Python plugin returned image with invalid dimensions",
     "Check plugin logs for details"},
}};

}  // namespace

const PanelText& panel_text(PanelKind kind) {
  // The index is not checked: a new PanelKind needs a row at the same position and a larger array
  // size. The reference points at static data and stays valid.
  return kPanels[static_cast<std::size_t>(kind)];
}

std::string first_line(std::string_view text) {
  // Without a line break, find gives npos and the whole text is kept.
  return std::string(text.substr(0, text.find('\n')));
}

bool names_missing_plugin(std::string_view text) {
  // Both parts must occur in the same text, in either order and in this exact case.
  return text.find("Plugin") != std::string_view::npos &&
         text.find("not found") != std::string_view::npos;
}

}  // namespace orvanel::shell
