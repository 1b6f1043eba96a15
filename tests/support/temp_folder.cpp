/*
 * Makes a uniquely named folder for a test, deletes it afterwards, and reads text files back as
 * lines.
 */
#include "temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvanel::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvanel-test-XXXXXX").string();
  // mkdtemp writes the unique name over the six X characters in place.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload reports failure without throwing, which would end the program here.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvanel::testing
