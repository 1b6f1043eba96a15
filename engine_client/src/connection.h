#pragma once

#include <msgpack.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "curl_easy.h"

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

  msgpack::sbuffer request_body;
  std::string answer_body;

 private:
  std::unique_ptr<CurlEasy> easy_;
};

}  // namespace VTR::detail
