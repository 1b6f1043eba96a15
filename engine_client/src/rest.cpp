#include "vtr/rest.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "console.h"
#include "curl_easy.h"
#include "vtr/error.h"
#include "vtr/wire.h"

namespace VTR {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxAttempts = 25;
constexpr milliseconds kAttemptSpacing{150};
constexpr milliseconds kGiveUpAfter{10000};
constexpr milliseconds kWaitAfterStart{3000};
// A frame is megabytes each way; libcurl's 16 KiB / 64 KiB defaults cost a
// callback and a system call per few kilobytes.
constexpr long kTransferBufferBytes = 1L << 20;

// The clients that hold libcurl's process-wide initialisation.
std::mutex g_curl_global_mutex;
int g_curl_global_users = 0;

void acquire_curl_global() {
  std::unique_lock lock(g_curl_global_mutex);
  if (g_curl_global_users != 0) {
    ++g_curl_global_users;
    return;
  }
  const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
  if (rc != CURLE_OK) {
    detail::console_line(std::string("CURL GLOBAL INIT FAILED: ") + curl_easy_strerror(rc));
    lock.unlock();
    detail::console_line("Failed to initialize cURL globally");
    return;
  }
  ++g_curl_global_users;
}

void release_curl_global() {
  std::lock_guard lock(g_curl_global_mutex);
  if (g_curl_global_users <= 0) return;
  if (--g_curl_global_users == 0) curl_global_cleanup();
}

// Where the answer's bytes go. An exception may not cross libcurl: it is
// kept and raised again once the transfer has stopped.
struct AnswerSink {
  std::string* body;
  std::exception_ptr failure;
};

std::size_t append_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  try {
    sink->body->append(data, size * count);
    return size * count;
  } catch (...) {
    sink->failure = std::current_exception();
    return 0;  // makes libcurl abort the transfer
  }
}

long whole_ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

}  // namespace

Rest::Rest() {
  acquire_curl_global();
  curl = detail::CurlEasy::create();
  if (!curl) detail::console_line("CANT INIT CURL");
}

Rest::~Rest() {
  curl.reset();
  release_curl_global();
}

void Rest::set_plugin(std::string id, std::string version) {
  std::lock_guard lock(request_lock);
  plugin_id = std::move(id);
  plugin_version = std::move(version);
}

std::string Rest::attempt(const std::string& url) {
  CURL* h = curl->handle();
  curl_easy_reset(h);
  answer_body_.clear();
  AnswerSink sink{&answer_body_, nullptr};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl->headers());
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_body_.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_body_.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_answer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (rc != CURLE_OK) {
    const std::string text = std::string("CURL Error: ") + curl_easy_strerror(rc);
    detail::console_line("[VTR] " + text);
    return text;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return "CURL HTTP Code Error: " + std::to_string(status);
  return {};
}

Value Rest::send_and_receive(Value& request) {
  std::lock_guard lock(request_lock);

  if (request.kind() != Value::Kind::Dict || !request.contains("request_id")) {
    request["request_id"] = make_request_id();
  }
  if (plugin_id.empty()) throw VTRErr(ParameterNotFound, "No Plugin ID");
  request["plugin_id"] = plugin_id;
  request["plugin_version"] = plugin_version;
  request["vtr_lib_version"] = vtr_lib_version;

  bool answered = false;
  try {
    request_body_.clear();
    encode_value(request, request_body_);

    const Clock::time_point t0 = Clock::now();
    const std::string url = base_url + ":" + std::to_string(port) + "/api";
    for (int attempts = 0; curl && attempts < kMaxAttempts;) {
      const Clock::time_point ta = Clock::now();
      const std::string failure = attempt(url);
      if (failure.empty()) {
        server_start_attempted = false;
        answered = true;
        break;
      }
      if (!server_start_attempted) {
        detail::console_line("[VTR] Cannot connect to VTR... trying to start it (" + failure + ")");
        launch_server(*this);
        std::this_thread::sleep_for(kWaitAfterStart);
      } else {
        detail::console_line("[VTR] Cannot connect to VTR... (" + failure + ")");
      }
      const Clock::time_point now = Clock::now();
      if (now - ta < kAttemptSpacing) {
        std::this_thread::sleep_for(kAttemptSpacing - milliseconds(whole_ms(now - ta)));
      }
      attempts = whole_ms(now - t0) > kGiveUpAfter.count() ? kMaxAttempts : attempts + 1;
    }
  } catch (const std::exception& e) {
    throw VTRErr(ConnectionFailed, "Exception in Rest::send_and_receive", e.what());
  } catch (...) {
    throw VTRErr(ConnectionFailed, "General Exception in Rest::send_and_receive");
  }
  if (!answered) throw VTRErr(ConnectionFailed, "Could not reach server.");

  try {
    return decode_body(answer_body_.data(), answer_body_.size(), &pixels);
  } catch (const std::exception& e) {
    throw VTRErr(ErrorDecodingMessage, e.what());
  }
}

void Rest::send(Value& request) {
  send_and_receive(request);
}

std::unique_ptr<Rest> make_client() {
  auto client = std::make_unique<Rest>();
  client->initialised = true;
  return client;
}

}  // namespace VTR
