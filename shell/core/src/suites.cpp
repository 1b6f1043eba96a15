/*
 * Wraps the host's suite calls so that a missing directory or a refusal becomes null, which
 * SuiteScope and SuiteHandler turn into their thrown codes.
 */
#include <cstring>

#include "orvanel/shell/core/host.h"

namespace orvanel::shell {

const void* acquire_suite(const SPBasicSuite* basic, const char* name, A_long version) {
  if (basic == nullptr || basic->AcquireSuite == nullptr) return nullptr;
  const void* suite = nullptr;
  if (basic->AcquireSuite(name, version, &suite) != kSPNoError) return nullptr;
  return suite;
}

void release_suite(const SPBasicSuite* basic, const char* name, A_long version) {
  if (basic != nullptr && basic->ReleaseSuite != nullptr) basic->ReleaseSuite(name, version);
}

void report_missing_suite(PF_OutData* out_data) {
  if (out_data == nullptr) return;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  // strncpy writes no terminator when the text fills the space, so the last byte is set
  // separately.
  std::strncpy(out_data->return_msg, kMissingSuiteMessage, PF_MAX_RETURN_MSG_LEN - 1);
  out_data->return_msg[PF_MAX_RETURN_MSG_LEN - 1] = '\0';
}

SuiteHandler::~SuiteHandler() {
  // Releases in reverse order of acquisition.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    release_suite(basic_, it->name, it->version);
  }
}

const void* SuiteHandler::get(const char* name, A_long version) {
  for (const Held& held : held_) {
    // Names are compared by content, as equal names may have different addresses.
    if (held.version == version && std::strcmp(held.name, name) == 0) return held.suite;
  }
  const void* suite = acquire_suite(basic_, name, version);
  if (suite == nullptr) throw kMissingSuiteHandler;
  // Only acquired suites are recorded, so the destructor releases nothing else. The name pointer
  // is kept, not copied.
  held_.push_back({name, version, suite});
  return suite;
}

}  // namespace orvanel::shell
