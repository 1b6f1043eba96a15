/*
 * Keeps one handle per id under a mutex; the latest hold replaces the earlier holder.
 */
#include "orvanel/shell/core/live_instances.h"

namespace orvanel::shell {

bool LiveInstances::held_by_another(const std::string& id, PF_Handle handle) const {
  std::lock_guard guard(lock_);
  const auto it = holders_.find(id);
  return it != holders_.end() && it->second != handle;
}

void LiveInstances::hold(const std::string& id, PF_Handle handle) {
  std::lock_guard guard(lock_);
  holders_[id] = handle;
}

void LiveInstances::release(const std::string& id, PF_Handle handle) {
  std::lock_guard guard(lock_);
  const auto it = holders_.find(id);
  // A later hold may have given the id to another handle, whose entry must survive this release.
  if (it != holders_.end() && it->second == handle) holders_.erase(it);
}

}  // namespace orvanel::shell
