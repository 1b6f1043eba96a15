#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "orvanel/diagnostics/log.h"
#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::testing {

// Sends the plug-in log to a temporary folder and reads back the text of
// its lines (the part after the timestamp, level and thread fields, prefixed
// with the level name: "err: text").
class LogCapture {
 public:
  LogCapture() { diagnostics::set_log_name("Orvanel"); }
  ~LogCapture() { diagnostics::set_log_name("Orvanel"); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const char* name : {"Orvanel", "Orvanel_Adobe"}) {
      std::ifstream in(folder_ / ("DRVO/Logs/" + std::string(name) + ".log"));
      for (std::string line; std::getline(in, line);) {
        // "[date time] [level] [thread N] text"; a text with line breaks
        // continues on lines of its own.
        if (line.rfind("[", 0) != 0 || line.find("] [thread ") == std::string::npos) {
          if (!out.empty()) out.back() += "\n" + line;
          continue;
        }
        const auto level_start = line.find("] [") + 3;
        const auto level_end = line.find(']', level_start);
        const auto text_start = line.find("] ", level_end + 1) + 2;
        out.push_back(line.substr(level_start, level_end - level_start) + ": " +
                      line.substr(text_start));
      }
    }
    return out;
  }

 private:
  TempFolder folder_;
  ScopedEnv env_{"LOCALAPPDATA", folder_.path()};
};

}  // namespace orvanel::testing
