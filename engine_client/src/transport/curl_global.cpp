/*
 * Counts the users of libcurl's global state under one mutex, so that set-up runs when the count
 * leaves zero and clean-up when it returns there. A failed set-up leaves the count at zero, and
 * the next caller tries again.
 */
#include "curl_global.h"

#include <mutex>
#include <string>

#include "orvanel/diagnostics/console.h"

namespace VTR::detail {
namespace {

std::mutex g_mutex;
int g_users = 0;
CurlGlobalInit g_init = nullptr;

}  // namespace

bool acquire_curl_global() {
  std::unique_lock lock(g_mutex);
  if (g_users != 0) {
    ++g_users;
    return true;
  }
  const CURLcode rc = g_init ? g_init(CURL_GLOBAL_ALL) : curl_global_init(CURL_GLOBAL_ALL);
  if (rc != CURLE_OK) {
    orvanel::diagnostics::console_line(std::string("CURL GLOBAL INIT FAILED: ") +
                                       curl_easy_strerror(rc));
    lock.unlock();
    orvanel::diagnostics::console_line("Failed to initialize cURL globally");
    return false;
  }
  ++g_users;
  return true;
}

void release_curl_global() {
  std::lock_guard lock(g_mutex);
  if (g_users <= 0) return;
  if (--g_users == 0) curl_global_cleanup();
}

int curl_global_users() {
  std::lock_guard lock(g_mutex);
  return g_users;
}

// Takes effect at the next set-up from a count of zero; clean-up still calls libcurl's own
// function.
void replace_curl_global_init(CurlGlobalInit init) {
  std::lock_guard lock(g_mutex);
  g_init = init;
}

}  // namespace VTR::detail
