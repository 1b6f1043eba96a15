/*
 * Turns an output path into the file names of its frames. find_pattern looks for a number pattern
 * in the name, the constructor splits the name around it into prefix and suffix, and path puts the
 * padded number of a frame between them. partial_path gives a hidden name beside the final one,
 * for a file that is still being written.
 */
#include "orvanel/cli/frame_names.h"

#include <cstdio>
#include <optional>
#include <random>

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;

struct Pattern {
  std::size_t at = 0;      // where the pattern starts in the name
  std::size_t length = 0;  // its characters
  int digits = 1;          // the least digits of a number
};

// The first match wins: a run of #, a %d, or a %0Nd with N from 1 to 18. "shot_%04d.png" gives at
// 5, length 4, digits 4. Forms such as %4d or %0d are passed over and the search goes on behind
// them.
std::optional<Pattern> find_pattern(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '#') {
      std::size_t end = i;
      while (end < name.size() && name[end] == '#') ++end;
      return Pattern{i, end - i, static_cast<int>(end - i)};
    }
    if (name[i] != '%') continue;
    std::size_t end = i + 1;
    int digits = 1;
    if (end < name.size() && name[end] == '0') {
      std::size_t width_end = end + 1;
      while (width_end < name.size() && name[width_end] >= '0' && name[width_end] <= '9')
        ++width_end;
      if (width_end == end + 1) continue;
      digits = std::stoi(name.substr(end + 1, width_end - end - 1));
      end = width_end;
    }
    if (end < name.size() && name[end] == 'd' && digits >= 1 && digits <= 18)
      return Pattern{i, end + 1 - i, digits};
  }
  return std::nullopt;
}

std::string file_name(const fs::path& file) {
  // u8string gives char8_t, which is copied byte by byte: the result is UTF-8 and goes back
  // through fs::u8path below.
  const std::u8string text = file.filename().u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool has_number_pattern(const fs::path& file) {
  return find_pattern(file_name(file)).has_value();
}

FrameNames::FrameNames(const fs::path& output, bool folder, long first_number)
    : first_number_(first_number) {
  if (folder) {
    folder_ = output;
    prefix_ = "frame_";
    suffix_ = ".png";
    return;
  }
  folder_ = output.parent_path();
  const std::string name = file_name(output);
  const std::optional<Pattern> pattern = find_pattern(name);
  if (!pattern) {
    prefix_ = name;
    // Zero marks a name without a number: path then gives the same file for every frame.
    digits_ = 0;
    return;
  }
  prefix_ = name.substr(0, pattern->at);
  suffix_ = name.substr(pattern->at + pattern->length);
  digits_ = pattern->digits;
}

fs::path FrameNames::path(long source_frame) const {
  if (digits_ == 0) return folder_ / fs::u8path(prefix_);
  char number[32];
  // With first number 1 and 4 digits, source frame 4 becomes "0005"; a longer number is not cut to
  // the width.
  std::snprintf(number, sizeof number, "%0*ld", digits_, first_number_ + source_frame);
  return folder_ / fs::u8path(prefix_ + number + suffix_);
}

fs::path FrameNames::partial_path(long source_frame) const {
  // Two runs that write the same frame at once (a chunk given out again
  // while the first run of it lives on) must not write into one file.
  static const std::string token = [] {
    std::random_device random;
    char text[24];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return std::string(text);
  }();
  const fs::path final_path = path(source_frame);
  const std::string name = file_name(final_path);
  const std::string stem = file_name(final_path.stem());
  // The extension stays last, because writers choose the format by it: a_0005.png becomes
  // .a_0005.partial-TOKEN.png in the same folder.
  return final_path.parent_path() /
         fs::u8path("." + stem + ".partial-" + token + name.substr(stem.size()));
}

}  // namespace orvanel::cli
