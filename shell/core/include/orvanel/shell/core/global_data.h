#pragma once

// The plug-in's global record. It lives on the heap; the host's global data
// handle holds only a pointer to it, because a host may move the memory of an
// unlocked handle and the record holds a mutex and a shared pointer, which
// must never be moved bytewise.

#include <memory>
#include <mutex>

#include "orvanel/host_interface/effect_api.h"
#include "orvanel/shell/core/live_instances.h"
#include "vtr/fwd.h"

namespace orvanel::shell {

// The one engine client of the plug-in. Frames and handlers take a shared
// reference for as long as they use the client, so replacing it while
// another thread renders never destroys a client in use.
class ClientSlot {
 public:
  std::shared_ptr<VTR::Rest> get() const;
  void set(std::shared_ptr<VTR::Rest> client);
  // Drops the client; users that still hold it keep it alive.
  void reset();

 private:
  friend std::shared_ptr<VTR::Rest> ensure_client(struct globalData& record);
  mutable std::mutex lock_;
  std::shared_ptr<VTR::Rest> client_;
};

struct globalData {
  AEGP_PluginID aegp_plugin_id = 0;
  ClientSlot client;
  LiveInstances instances;
};

// The record a global data handle points at, or null when there is no handle
// (global set-up could not create it). The handle is read through on every
// call, so it may have moved since it was last unlocked.
globalData* record_in(PF_Handle handle);
globalData* global_record(const PF_InData* in_data);

// Makes sure the record holds a usable client: a missing one, or one that
// is not initialised, is replaced by a new client that carries the plug-in's
// identity. Returns the client to use.
std::shared_ptr<VTR::Rest> ensure_client(globalData& record);

// A new client with the plug-in's identity.
std::shared_ptr<VTR::Rest> make_identified_client();

}  // namespace orvanel::shell
