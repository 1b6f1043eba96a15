/*
 * Builds the source-location prefix of a log line, keeping only the file's own name.
 */
#include "orvanel/diagnostics/log.h"

namespace orvanel::diagnostics {

std::string located_prefix(std::string_view file, int line, std::string_view function) {
  const auto slash = file.find_last_of("/\\");
  // Either separator counts: "src\a/b.cpp" leaves "b.cpp", and a bare name stays whole.
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string prefix;
  prefix.reserve(file.size() + function.size() + 16);
  prefix.append("[").append(file).append(":").append(std::to_string(line)).append(":");
  prefix.append(function).append("] ");
  return prefix;
}

}  // namespace orvanel::diagnostics
