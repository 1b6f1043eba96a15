#pragma once

// The effect instances that hold each instance id in the user's project, so
// that a duplicated effect (whose copy arrives holding the original's id)
// can be told from the original and from a reopened or render-only copy.

#include <map>
#include <mutex>
#include <string>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

class LiveInstances {
 public:
  // Whether another live instance (another sequence handle) holds the id.
  bool held_by_another(const std::string& id, PF_Handle handle) const;
  // The instance with this handle holds the id from now on.
  void hold(const std::string& id, PF_Handle handle);
  // The instance with this handle is gone; the id is free unless another
  // instance holds it.
  void release(const std::string& id, PF_Handle handle);

 private:
  mutable std::mutex lock_;
  std::map<std::string, PF_Handle> holders_;
};

}  // namespace orvanel::shell
