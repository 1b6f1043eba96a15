#pragma once

#include <curl/curl.h>

namespace VTR::detail {

// libcurl's process-wide set-up, shared by every live client: the first
// client to come runs it, the last to go cleans it up.

// Counts a client in. False when the set-up failed: the client is not
// counted, and must not count itself out either, or it would take the count
// of a client that came later.
bool acquire_curl_global();
void release_curl_global();

// For tests: the clients counted in, and a stand-in for curl_global_init
// (null restores libcurl's own).
int curl_global_users();
using CurlGlobalInit = CURLcode (*)(long flags);
void replace_curl_global_init(CurlGlobalInit init);

}  // namespace VTR::detail
