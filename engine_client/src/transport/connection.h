#pragma once

#include <msgpack.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "curl_easy.h"
#include "orvanel/platform/huge_pages.h"

namespace VTR::detail {

// What one client keeps from one exchange to the next: the libcurl handle
// with its kept-alive connection, and both bodies with their capacity.
class Connection {
 public:
  explicit Connection(std::unique_ptr<CurlEasy> easy) : easy_(std::move(easy)) {}

  // Nothing when libcurl cannot make a handle.
  static std::unique_ptr<Connection> create() {
    std::unique_ptr<CurlEasy> easy = CurlEasy::create();
    if (!easy) return nullptr;
    return std::make_unique<Connection>(std::move(easy));
  }

  CURL* handle() const { return easy_->handle(); }
  curl_slist* headers() const { return easy_->headers(); }
  CURLcode perform(std::chrono::milliseconds progress_every) {
    return easy_->perform(progress_every);
  }
  bool bytes_left_unread() const { return easy_->bytes_left_unread(); }
  // After an answer that was not taken whole, or whose end is in doubt: what
  // the engine sends next on that connection could be taken for the answer
  // to another request.
  void close_connection() { easy_->close_connections(); }

  // Makes room for a request body of `bytes` before it is encoded, once per
  // new largest size: a frame encoded into a buffer that grows by doubling
  // would touch fresh pages several times over on the first frame.
  void reserve_request_body(std::size_t bytes) {
    if (bytes <= request_reserved_) return;
    request_body = msgpack::sbuffer(bytes);
    orvanel::platform::advise_huge_pages(request_body.data(), bytes);
    request_reserved_ = bytes;
  }

  // Gives the answer body's memory back. Its capacity is kept from one
  // exchange to the next for frames, but what a failed or refused answer
  // announced is not to stay reserved for the client's whole life.
  void release_answer_body() { std::string().swap(answer_body); }

  msgpack::sbuffer request_body;
  std::string answer_body;

 private:
  std::unique_ptr<CurlEasy> easy_;
  std::size_t request_reserved_ = 0;
};

}  // namespace VTR::detail
