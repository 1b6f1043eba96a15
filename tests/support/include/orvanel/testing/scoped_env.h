#pragma once

#include <optional>
#include <string>

namespace orvanel::testing {

// Sets (or, with nullopt, unsets) an environment variable and restores the
// earlier state when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace orvanel::testing
