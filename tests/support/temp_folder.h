#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanel::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The lines of a text file (without their line breaks); empty when missing.
std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace orvanel::testing
