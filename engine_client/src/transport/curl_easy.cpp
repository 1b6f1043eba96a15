#include "curl_easy.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace VTR::detail {
namespace {

CURLcode as_easy_code(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// Whether the socket has bytes (or its end) to read right now.
bool readable_now(curl_socket_t socket) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval none{0, 0};
  return ::select(0, &set, nullptr, nullptr, &none) > 0;
#else
  pollfd watch{socket, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
#endif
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

void CurlEasy::close_connections() {
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

CURLcode CurlEasy::perform(std::chrono::milliseconds progress_every) {
  bytes_left_unread_ = false;
  if (multi_ == nullptr && (multi_ = curl_multi_init()) == nullptr) return CURLE_OUT_OF_MEMORY;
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
        // The kept connection is known only while the handle is in the
        // multi handle.
        curl_socket_t kept = CURL_SOCKET_BAD;
        if (result == CURLE_OK &&
            curl_easy_getinfo(handle_, CURLINFO_ACTIVESOCKET, &kept) == CURLE_OK &&
            kept != CURL_SOCKET_BAD) {
          bytes_left_unread_ = readable_now(kept);
        }
      }
    }
    if (done || running == 0) break;
    const CURLMcode waited =
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(progress_every.count()), nullptr);
    if (waited != CURLM_OK) {
      result = as_easy_code(waited);
      break;
    }
  }
  curl_multi_remove_handle(multi_, handle_);
  return result;
}

}  // namespace VTR::detail
