/*
 * Detects sequence data that was written or disposed of while a SequenceDuringRender object lives.
 * The constructor holds the handle and keeps its bytes; the destructor ends the hold against those
 * bytes and records a fault.
 */
#include <string>

#include "host_impl.h"

namespace orvanel::host {
namespace {

// One handle per thread, so the object must be destroyed on the thread that created it.
thread_local PF_Handle watched = nullptr;

}  // namespace

SequenceDuringRender::SequenceDuringRender(SubstituteHost::Impl& impl, PF_Handle handle,
                                           const char* command)
    : impl_(impl), handle_(handle), command_(command) {
  if (handle_ == nullptr) return;
  auto bytes = impl_.handles.hold_for_render(handle_);
  if (!bytes) {
    // Tells the destructor that there is no hold to end.
    handle_ = nullptr;
    return;
  }
  before_ = std::move(*bytes);
  watched = handle_;
}

SequenceDuringRender::~SequenceDuringRender() {
  if (handle_ == nullptr) return;
  watched = nullptr;
  switch (impl_.handles.end_hold(handle_, before_)) {
    case Handles::AfterRender::disposed:
      impl_.recorder.fault(std::string(command_) + ": the sequence data handle was disposed of");
      break;
    case Handles::AfterRender::written:
      impl_.recorder.fault(std::string(command_) + ": the sequence data was written");
      break;
    case Handles::AfterRender::unchanged:
      break;
  }
}

PF_Handle SequenceDuringRender::watched_here() {
  return watched;
}

}  // namespace orvanel::host
