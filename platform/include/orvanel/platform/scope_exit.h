#pragma once

// Runs a clean-up when the enclosing scope ends, by return or by exception.
// It sits in the bottom layer so that every subsystem can use the same one.

#include <utility>

namespace orvanel {

template <typename Cleanup>
class ScopeExit {
 public:
  explicit ScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  // The clean-up runs during unwinding too: it must not throw.
  ~ScopeExit() { cleanup_(); }

 private:
  Cleanup cleanup_;
};

}  // namespace orvanel
