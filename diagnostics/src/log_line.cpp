#include "orvanel/diagnostics/log.h"

namespace orvanel::diagnostics {

LogLine::~LogLine() {
  try {
    std::string text = stream_.str();
    if (!text.empty()) write_log_line(level_, text);
  } catch (...) {
    // A log line must never take its caller down; the line is lost.
  }
}

}  // namespace orvanel::diagnostics
