#pragma once

// Identifiers fixed when the plug-in was built.

namespace orvanel::shell {

extern const char* const kBuildCommit;   // the project's commit
extern const char* const kClientCommit;  // the engine client library's commit
extern const char* const kBuildTime;     // ISO 8601 with microseconds and offset
extern const char* const kVendorHost;    // the vendor's web host

}  // namespace orvanel::shell
