#include "curl_easy.h"

namespace VTR::detail {

std::unique_ptr<CurlEasy> CurlEasy::create() {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-msgpack");
  // libcurl would otherwise send "Expect: 100-continue" with bodies above
  // 1 MiB and hold every frame until a server that never answers it does,
  // or a second passes.
  curl_slist* with_expect = headers ? curl_slist_append(headers, "Expect:") : nullptr;
  if (with_expect == nullptr) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return nullptr;
  }
  return std::unique_ptr<CurlEasy>(new CurlEasy(handle, with_expect));
}

CurlEasy::~CurlEasy() {
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
}

}  // namespace VTR::detail
