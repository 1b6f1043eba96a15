/*
 * Runs blocking HTTP transfers on one reusable easy handle, driven through a multi handle so that
 * the wait between steps has a bounded length. create() builds the handle, the header list and the
 * multi handle together or returns nothing; perform() attaches the easy handle for one transfer
 * and detaches it again.
 */
#include "curl_easy.h"

namespace VTR::detail {
namespace {

CURLcode as_easy_code(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

}  // namespace

std::unique_ptr<CurlEasy> CurlEasy::create() {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-msgpack");
  // libcurl would otherwise send "Expect: 100-continue" with bodies above
  // 1 MiB and hold every frame until a server that never answers it does,
  // or a second passes.
  curl_slist* with_expect = headers ? curl_slist_append(headers, "Expect:") : nullptr;
  // A failed append leaves the old list untouched and returns null, so a null multi covers each
  // failure above and whichever list exists is freed once.
  CURLM* multi = with_expect ? curl_multi_init() : nullptr;
  if (multi == nullptr) {
    curl_slist_free_all(with_expect ? with_expect : headers);
    curl_easy_cleanup(handle);
    return nullptr;
  }
  return std::unique_ptr<CurlEasy>(new CurlEasy(handle, with_expect, multi));
}

CurlEasy::~CurlEasy() {
  curl_multi_cleanup(multi_);
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
}

CURLcode CurlEasy::perform(std::chrono::milliseconds progress_every) {
  const CURLMcode added = curl_multi_add_handle(multi_, handle_);
  if (added != CURLM_OK) return as_easy_code(added);
  CURLcode result = CURLE_FAILED_INIT;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi_, &running);
    if (step != CURLM_OK) {
      result = as_easy_code(step);
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) {
        result = message->data.result;
        done = true;
      }
    }
    // With nothing running and no DONE message there is nothing left to wait for; result then
    // stays CURLE_FAILED_INIT.
    if (done || running == 0) break;
    // Returns early on socket activity, so progress_every only caps the wait between two steps.
    const CURLMcode waited =
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(progress_every.count()), nullptr);
    if (waited != CURLM_OK) {
      result = as_easy_code(waited);
      break;
    }
  }
  // Every path after a successful add ends here, so the next perform() can add the handle again.
  curl_multi_remove_handle(multi_, handle_);
  return result;
}

}  // namespace VTR::detail
