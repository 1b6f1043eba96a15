#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace VTR::detail {

// Owns one libcurl easy handle, the request header list that goes with it
// and the multi handle that drives its transfers. The multi handle keeps the
// connection cache across transfers and curl_easy_reset, so one kept-alive
// connection carries every exchange, until close_connections.
class CurlEasy {
 public:
  // Nothing when libcurl cannot make a handle.
  static std::unique_ptr<CurlEasy> create();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* handle() const { return handle_; }
  curl_slist* headers() const { return headers_; }

  // Runs the transfer set up on the handle to its end. Unlike
  // curl_easy_perform, which calls the progress callback only about once a
  // second while no byte moves, this calls it at least every
  // `progress_every`, so that a cancel is seen promptly.
  CURLcode perform(std::chrono::milliseconds progress_every);

  // Whether the last transfer ended with bytes already waiting on the
  // connection it leaves kept: what follows them is not the next answer.
  bool bytes_left_unread() const { return bytes_left_unread_; }

  // Closes every kept connection, so that the next transfer opens a fresh
  // one.
  void close_connections();

 private:
  CurlEasy(CURL* handle, curl_slist* headers, CURLM* multi)
      : handle_(handle), headers_(headers), multi_(multi) {}
  CURL* handle_;
  curl_slist* headers_;
  CURLM* multi_;  // null after close_connections until the next transfer
  bool bytes_left_unread_ = false;
};

}  // namespace VTR::detail
