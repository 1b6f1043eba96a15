#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "orvanel/diagnostics/log.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace orvanel::testing {

// Sends the plug-in log to a temporary folder and reads back the text of
// its lines (the part after the timestamp, level and thread fields, prefixed
// with the level name: "err: text").
class LogCapture {
 public:
  LogCapture() {
    env_.set("LOCALAPPDATA", folder_.path().string());
    diagnostics::set_log_name("Orvanel");
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& name : {"Orvanel", "Orvanel_Adobe"}) {
      for (const auto& line :
           read_lines(folder_.path() / "DRVO" / "Logs" / (std::string(name) + ".log"))) {
        // "[date time] [level] [thread N] text"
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
  ScopedEnv env_;
};

}  // namespace orvanel::testing
