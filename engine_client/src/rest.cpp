/*
 * Sends a request to the engine over HTTP and returns the decoded answer. send_and_receive adds
 * the identifying fields, encodes the request into the connection's buffer and calls attempt until
 * one succeeds or the limits are spent, asking for a server launch on the way. Handle, buffers and
 * plugin fields are shared, so request_lock covers the whole exchange. The first client counted in
 * sets libcurl up, and the last one out cleans it up.
 */
#include "vtr/rest.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "connection.h"
#include "orvanel/diagnostics/console.h"
#include "vtr/error.h"
#include "vtr/wire.h"

namespace VTR {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxAttempts = 25;
constexpr milliseconds kAttemptSpacing{150};
// Checked only after a failed attempt and its pauses, so an exchange can outlast it; the wait
// after a start counts towards it.
constexpr milliseconds kGiveUpAfter{10000};
constexpr milliseconds kWaitAfterStart{3000};
// A frame is megabytes each way; libcurl's 16 KiB / 64 KiB defaults cost a
// callback and a system call per few kilobytes.
constexpr long kTransferBufferBytes = 1L << 20;

// The clients that hold libcurl's process-wide initialisation.
std::mutex g_curl_global_mutex;
int g_curl_global_users = 0;

// A failed set-up leaves the count at zero, so the next client tries again.
void acquire_curl_global() {
  std::unique_lock lock(g_curl_global_mutex);
  if (g_curl_global_users != 0) {
    ++g_curl_global_users;
    return;
  }
  const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
  if (rc != CURLE_OK) {
    orvanel::diagnostics::console_line(std::string("CURL GLOBAL INIT FAILED: ") +
                                       curl_easy_strerror(rc));
    lock.unlock();
    orvanel::diagnostics::console_line("Failed to initialize cURL globally");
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

// Cuts fractions off: 149.9 ms gives 149, so the pause computed from it is at least 1 ms.
long whole_ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

}  // namespace

Rest::Rest(std::int32_t port, std::string base_url) : base_url_(std::move(base_url)), port_(port) {
  acquire_curl_global();
  // Needs the global set-up done first. Without a handle the client still exists, but nothing is
  // sent and send_and_receive raises an error.
  curl = detail::Connection::create();
  if (!curl) orvanel::diagnostics::console_line("CANT INIT CURL");
}

Rest::~Rest() {
  // The handle goes first because the release may run curl_global_cleanup.
  curl.reset();
  release_curl_global();
}

void Rest::set_plugin(std::string id, std::string version) {
  std::lock_guard lock(request_lock);
  plugin_id_ = std::move(id);
  plugin_version_ = std::move(version);
}

std::string Rest::plugin_id() const {
  std::lock_guard lock(request_lock);
  return plugin_id_;
}

std::string Rest::plugin_version() const {
  std::lock_guard lock(request_lock);
  return plugin_version_;
}

// Posts the encoded request_body once. An empty result means status 200 with the answer in
// answer_body; any other text is the reason for failure. The caller holds request_lock and has
// checked that curl is not null.
std::string Rest::attempt(const std::string& url) {
  CURL* h = curl->handle();
  // Clears the options but keeps live connections, so everything is set again below and the
  // connection can still be reused.
  curl_easy_reset(h);
  curl->answer_body.clear();
  AnswerSink sink{&curl->answer_body, nullptr};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl->headers());
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // libcurl reads this buffer in place, so it must not change until the transfer ends; the
  // explicit size allows zero bytes in the body.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, curl->request_body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(curl->request_body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_answer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes);

  const CURLcode rc = curl_easy_perform(h);
  // Comes before the check of rc: an abort by the callback is also a libcurl error, and would be
  // retried with the exception lost.
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (rc != CURLE_OK) {
    const std::string text = std::string("CURL Error: ") + curl_easy_strerror(rc);
    orvanel::diagnostics::vtr_console_line(text);
    return text;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return "CURL HTTP Code Error: " + std::to_string(status);
  return {};
}

Value Rest::send_and_receive(Value& request) {
  // Held through retries and sleeps, so set_plugin and the getters wait as well.
  std::lock_guard lock(request_lock);

  if (request.kind() != Value::Kind::Dict || !request.contains("request_id")) {
    request["request_id"] = make_request_id();
  }
  // Raised outside the try below, so it keeps its own code instead of becoming ConnectionFailed.
  if (plugin_id_.empty()) throw VTRErr(ParameterNotFound, "No Plugin ID");
  request["plugin_id"] = plugin_id_;
  request["plugin_version"] = plugin_version_;
  request["vtr_lib_version"] = vtr_lib_version_;

  bool answered = false;
  try {
    // Without a handle nothing can be sent; the request still goes through
    // encoding, so that a value that cannot be sent fails the same way.
    msgpack::sbuffer unsent;
    msgpack::sbuffer& body = curl ? curl->request_body : unsent;
    body.clear();
    encode_value(request, body);

    const Clock::time_point t0 = Clock::now();
    const std::string url = base_url_ + ":" + std::to_string(port_) + "/api";
    for (int attempts = 0; curl && attempts < kMaxAttempts;) {
      const Clock::time_point ta = Clock::now();
      const std::string failure = attempt(url);
      if (failure.empty()) {
        server_start_attempted = false;
        answered = true;
        break;
      }
      if (!server_start_attempted) {
        orvanel::diagnostics::vtr_console_line("Cannot connect to VTR... trying to start it (" +
                                               failure + ")");
        launch_server(*this);
        std::this_thread::sleep_for(kWaitAfterStart);
      } else {
        orvanel::diagnostics::vtr_console_line("Cannot connect to VTR... (" + failure + ")");
      }
      const Clock::time_point now = Clock::now();
      // An attempt that failed after 40 ms sleeps 110 ms more; after the start wait the spacing
      // has already passed.
      if (now - ta < kAttemptSpacing) {
        std::this_thread::sleep_for(kAttemptSpacing - milliseconds(whole_ms(now - ta)));
      }
      // If each attempt takes 3 s, the fourth ends at 12 s, past the limit, and the count jumps to
      // 25 to end the loop.
      attempts = whole_ms(now - t0) > kGiveUpAfter.count() ? kMaxAttempts : attempts + 1;
    }
  } catch (const std::exception& e) {
    throw VTRErr(ConnectionFailed, "Exception in Rest::send_and_receive", e.what());
  } catch (...) {
    throw VTRErr(ConnectionFailed, "General Exception in Rest::send_and_receive");
  }
  if (!answered) throw VTRErr(ConnectionFailed, "Could not reach server.");

  try {
    // Decoded while the lock is held, since the next exchange clears answer_body.
    return decode_body(curl->answer_body.data(), curl->answer_body.size(), &pixels);
  } catch (const std::exception& e) {
    throw VTRErr(ErrorDecodingMessage, e.what());
  }
}

void Rest::send(Value& request) {
  send_and_receive(request);
}

std::unique_ptr<Rest> make_client(std::int32_t port) {
  auto client = std::make_unique<Rest>(port);
  client->initialised = true;
  return client;
}

}  // namespace VTR
