#include "orvanel/shell/core/global_data.h"

#include <utility>

#include "orvanel/shell/core/product.h"
#include "vtr/rest.h"

namespace orvanel::shell {

std::shared_ptr<VTR::Rest> ClientSlot::get() const {
  std::lock_guard guard(lock_);
  return client_;
}

void ClientSlot::set(std::shared_ptr<VTR::Rest> client) {
  // Declared before the guard, so the replaced client is destroyed after the
  // lock is released: its destructor closes a connection and may end
  // libcurl's global state, and other threads asking for the client must not
  // wait on that.
  std::shared_ptr<VTR::Rest> old;
  std::lock_guard guard(lock_);
  old = std::exchange(client_, std::move(client));
}

void ClientSlot::reset() {
  set(nullptr);
}

globalData* record_in(PF_Handle handle) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  return *static_cast<globalData* const*>(*handle);
}

globalData* global_record(const PF_InData* in_data) {
  return in_data == nullptr ? nullptr : record_in(in_data->global_data);
}

std::shared_ptr<VTR::Rest> make_identified_client() {
  std::shared_ptr<VTR::Rest> client = VTR::make_client();
  client->set_plugin(kProductName, version_text());
  return client;
}

std::shared_ptr<VTR::Rest> ensure_client(globalData& record) {
  ClientSlot& slot = record.client;
  std::lock_guard guard(slot.lock_);
  if (slot.client_ == nullptr || !slot.client_->initialised) {
    // The replaced client dies here only if no frame still holds it.
    slot.client_ = make_identified_client();
  }
  return slot.client_;
}

}  // namespace orvanel::shell
