/*
 * Keeps the host's log of calls, faults and messages, and the failures planned for named
 * functions. Every method takes lock_ for its whole body, so none may call another while holding
 * it. Readers get copies, which later calls do not change.
 */
#include "recorder.h"

#include <algorithm>
#include <utility>

namespace orvanel::host {

using platform::MutexLock;

bool Recorder::must_fail(const char* function, PF_Err* code) {
  MutexLock guard(lock_);
  calls_.emplace_back(function);
  auto it = failures_.find(function);
  if (it == failures_.end()) return false;
  // Uses up one allowed success. With skip 2, calls one and two succeed, and the third and all
  // later ones fail until clear_failures.
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *code = it->second.code;
  return true;
}

void Recorder::record(const char* function) {
  MutexLock guard(lock_);
  calls_.emplace_back(function);
}

void Recorder::fault(std::string text) {
  MutexLock guard(lock_);
  faults_.push_back(std::move(text));
}

void Recorder::message(std::string text) {
  MutexLock guard(lock_);
  messages_.push_back(std::move(text));
}

void Recorder::fail(const std::string& function, PF_Err code, int skip) {
  MutexLock guard(lock_);
  // Replaces an earlier plan for the same function, including its partly used skip count.
  failures_[function] = {code, skip};
}

void Recorder::clear_failures() {
  MutexLock guard(lock_);
  failures_.clear();
}

std::vector<std::string> Recorder::calls() const {
  MutexLock guard(lock_);
  return calls_;
}

bool Recorder::was_called(const std::string& function) const {
  MutexLock guard(lock_);
  return std::find(calls_.begin(), calls_.end(), function) != calls_.end();
}

std::vector<std::string> Recorder::faults() const {
  MutexLock guard(lock_);
  return faults_;
}

std::vector<std::string> Recorder::messages() const {
  MutexLock guard(lock_);
  return messages_;
}

void Recorder::clear_calls() {
  MutexLock guard(lock_);
  calls_.clear();
}

}  // namespace orvanel::host
