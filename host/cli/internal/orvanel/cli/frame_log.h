#pragma once

// Tells which frames the effect reported an error for, by reading the lines
// it appended to its log while the frame was rendering. Lines carry the id of
// the thread that wrote them and each frame renders on one host thread, so
// frames rendering at the same time are told apart.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvanel::cli {

class FrameLog {
 public:
  // Only lines appended from now on are considered.
  explicit FrameLog(std::filesystem::path file);

  void begin(std::uint64_t thread_id);
  // The error lines written by that thread since begin().
  std::vector<std::string> end(std::uint64_t thread_id);

  // The level, thread id and text of one log line; false for a line that is
  // not in the log's format (a continuation of a multi-line text).
  static bool parse_line(const std::string& line, std::string& level, std::uint64_t& thread_id,
                         std::string& text);

 private:
  void read_new_lines();

  std::filesystem::path file_;
  std::mutex lock_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
  std::map<std::uint64_t, std::vector<std::string>> errors_;
};

}  // namespace orvanel::cli
