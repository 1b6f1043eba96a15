#pragma once

// The substitute host's record of what happened: every callback called, the
// calls told to fail, what the host found wrong (faults) and what it would
// have shown the user (messages).

#include <map>
#include <string>
#include <vector>

#include "orvanel/host_interface/effect_api.h"
#include "orvanel/platform/thread_annotations.h"

namespace orvanel::host {

class Recorder {
 public:
  // Records the call and tells whether it must fail, with which code.
  bool must_fail(const char* function, PF_Err* code) ORVANEL_EXCLUDES(lock_);
  void record(const char* function) ORVANEL_EXCLUDES(lock_);
  void fault(std::string text) ORVANEL_EXCLUDES(lock_);
  void message(std::string text) ORVANEL_EXCLUDES(lock_);

  void fail(const std::string& function, PF_Err code, int skip) ORVANEL_EXCLUDES(lock_);
  void clear_failures() ORVANEL_EXCLUDES(lock_);

  std::vector<std::string> calls() const ORVANEL_EXCLUDES(lock_);
  bool was_called(const std::string& function) const ORVANEL_EXCLUDES(lock_);
  std::vector<std::string> faults() const ORVANEL_EXCLUDES(lock_);
  std::vector<std::string> messages() const ORVANEL_EXCLUDES(lock_);
  void clear_calls() ORVANEL_EXCLUDES(lock_);

 private:
  struct Failure {
    PF_Err code;
    int skip;  // successful calls before the first failure
  };

  mutable platform::Mutex lock_;
  std::map<std::string, Failure> failures_ ORVANEL_GUARDED_BY(lock_);
  std::vector<std::string> calls_ ORVANEL_GUARDED_BY(lock_);
  std::vector<std::string> faults_ ORVANEL_GUARDED_BY(lock_);
  std::vector<std::string> messages_ ORVANEL_GUARDED_BY(lock_);
};

}  // namespace orvanel::host
