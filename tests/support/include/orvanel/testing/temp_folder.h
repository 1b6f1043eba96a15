#pragma once

#include <string>

namespace orvanel::testing {

// A fresh folder in the temporary folder (/tmp on POSIX), removed with everything in it when this
// goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::string& path, const std::string& content);
// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace orvanel::testing
