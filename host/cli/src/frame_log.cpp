/*
 * Gathers the error lines that the effect's log gains while a thread renders a frame. begin()
 * opens a list for the thread and end() hands it over; both first read what was added to the file
 * and sort it by the thread id in each line. One thread's call may therefore collect lines for
 * another, which is why the lists and the read position share one lock.
 */
#include "orvanel/cli/frame_log.h"

#include <fstream>

namespace orvanel::cli {

FrameLog::FrameLog(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  // Starts at the present end of the file, so lines of earlier runs are not read; a log that does
  // not exist yet is read from 0.
  offset_ = error ? 0 : size;
}

// For "[d t] [err] [thread 42] boom" time_end is 4, level is "err", the id is 42 and text is
// "boom". A line of another form returns false, though level may already be set by then.
bool FrameLog::parse_line(const std::string& line, std::string& level, std::uint64_t& thread_id,
                          std::string& text) {
  // "[date time] [level] [thread N] text"
  if (line.empty() || line[0] != '[') return false;
  const auto time_end = line.find("] [");
  if (time_end == std::string::npos) return false;
  const auto level_end = line.find("] [thread ", time_end + 3);
  if (level_end == std::string::npos) return false;
  level = line.substr(time_end + 3, level_end - time_end - 3);
  const auto id_start = level_end + 10;
  const auto id_end = line.find("] ", id_start);
  if (id_end == std::string::npos || id_end == id_start) return false;
  try {
    std::size_t used = 0;
    thread_id = std::stoull(line.substr(id_start, id_end - id_start), &used);
    // stoull stops at the first character that is no digit, so "42x" would pass as 42 without this
    // test.
    if (used != id_end - id_start) return false;
  } catch (const std::exception&) {
    return false;
  }
  text = line.substr(id_end + 2);
  return true;
}

void FrameLog::read_new_lines() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uintmax_t>(in.tellg());
  if (size < offset_) offset_ = 0;  // the log was replaced
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk(size - offset_, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<std::size_t>(in.gcount()));
  offset_ += chunk.size();
  // The last line may be only half written, so the rest after the final newline stays in partial_
  // until the next read completes it.
  partial_ += chunk;
  std::size_t start = 0;
  for (auto newline = partial_.find('\n'); newline != std::string::npos;
       newline = partial_.find('\n', start)) {
    const std::string line = partial_.substr(start, newline - start);
    start = newline + 1;
    std::string level, text;
    std::uint64_t thread_id = 0;
    if (!parse_line(line, level, thread_id, text)) continue;
    if (level != "err" && level != "critical") continue;
    auto it = errors_.find(thread_id);
    // Errors count only for threads between begin() and end(); others are dropped.
    if (it != errors_.end()) it->second.push_back(text);
  }
  partial_.erase(0, start);
}

void FrameLog::begin(std::uint64_t thread_id) {
  std::lock_guard guard(lock_);
  read_new_lines();  // earlier lines of a reused thread id belong to nobody
  // Creates the entry, without which read_new_lines would drop this thread's lines.
  errors_[thread_id].clear();
}

std::vector<std::string> FrameLog::end(std::uint64_t thread_id) {
  std::lock_guard guard(lock_);
  read_new_lines();
  auto it = errors_.find(thread_id);
  if (it == errors_.end()) return {};
  std::vector<std::string> lines = std::move(it->second);
  // Removing the entry ends the collecting for this thread; a second end() returns an empty list.
  errors_.erase(it);
  return lines;
}

}  // namespace orvanel::cli
