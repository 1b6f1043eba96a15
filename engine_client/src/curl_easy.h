#pragma once

#include <curl/curl.h>

#include <memory>

namespace VTR::detail {

// Owns one libcurl easy handle and the request header list that goes with
// it. The handle keeps its connection cache across curl_easy_reset, so one
// kept-alive connection carries every exchange.
class CurlEasy {
 public:
  // Nothing when libcurl cannot make a handle.
  static std::unique_ptr<CurlEasy> create();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* handle() const { return handle_; }
  curl_slist* headers() const { return headers_; }

 private:
  CurlEasy(CURL* handle, curl_slist* headers) : handle_(handle), headers_(headers) {}
  CURL* handle_;
  curl_slist* headers_;
};

}  // namespace VTR::detail
