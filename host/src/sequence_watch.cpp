#include <cstring>
#include <string>

#include "host_impl.h"

namespace orvanel::host {
namespace {

thread_local PF_Handle watched = nullptr;

}  // namespace

SequenceDuringRender::SequenceDuringRender(SubstituteHost::Impl& impl, PF_Handle handle,
                                           const char* command)
    : impl_(impl), handle_(handle), command_(command) {
  if (handle_ == nullptr) return;
  std::lock_guard guard(impl_.lock);
  const auto it = impl_.handles.find(handle_);
  if (it == impl_.handles.end()) {
    handle_ = nullptr;
    return;
  }
  HandleBlock& block = *it->second;
  ++block.lock_depth;
  const auto* bytes = static_cast<const std::byte*>(block.memory);
  before_.assign(bytes, bytes + block.size);
  watched = handle_;
}

SequenceDuringRender::~SequenceDuringRender() {
  if (handle_ == nullptr) return;
  watched = nullptr;
  std::lock_guard guard(impl_.lock);
  const auto it = impl_.handles.find(handle_);
  if (it == impl_.handles.end()) {
    impl_.faults.push_back(std::string(command_) + ": the sequence data handle was disposed of");
    return;
  }
  HandleBlock& block = *it->second;
  if (block.size != before_.size() ||
      std::memcmp(block.memory, before_.data(), before_.size()) != 0) {
    impl_.faults.push_back(std::string(command_) + ": the sequence data was written");
  }
  if (block.lock_depth > 0) --block.lock_depth;
}

PF_Handle SequenceDuringRender::watched_here() {
  return watched;
}

}  // namespace orvanel::host
