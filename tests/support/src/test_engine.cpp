#include "orvanel/testing/test_engine.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace orvanel::testing {

struct TestEngine::Server {
  httplib::Server http;
};

TestEngine::TestEngine(int port) : server_(std::make_unique<Server>()) {
  fallback_.status = 500;
  fallback_.body = "no scripted answer";

  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    request.content_type = req.get_header_value("Content-Type");
    request.expect = req.get_header_value("Expect");
    request.body = req.body;
    request.received = std::chrono::steady_clock::now();

    ScriptedAnswer answer = next_answer(request);
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    request.answered = std::chrono::steady_clock::now();

    res.status = answer.status;
    if (answer.drop_connection) {
      // The provider refuses to write: the server closes the connection
      // after the headers, with the announced body missing.
      const std::size_t length = answer.body.empty() ? 1 : answer.body.size();
      res.set_content_provider(length, "application/x-msgpack",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (answer.chunked) {
      res.set_chunked_content_provider(
          "application/x-msgpack",
          [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
              sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 4096));
            } else {
              sink.done();
            }
            return true;
          });
    } else {
      res.set_content(answer.body, "application/x-msgpack");
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    answered_.notify_all();
  };
  server_->http.Post(".*", handle);
  server_->http.Put(".*", handle);
  server_->http.Get(".*", handle);
  server_->http.set_tcp_nodelay(true);
  // The library sets only SO_REUSEPORT where it exists, which cannot take a
  // port over from a connection another server left in TIME_WAIT (the
  // engine's own tests run right before); SO_REUSEADDR can.
  server_->http.set_socket_options([](socket_t sock) {
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let a second server take a port that one
    // listens on, and TIME_WAIT never blocks a bind: exclusive use instead.
    BOOL yes = TRUE;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
#else
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });

  if (port == 0) {
    port_ = server_->http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test engine: no free port");
  } else {
    if (!server_->http.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("test engine: cannot bind port " + std::to_string(port));
    }
    port_ = port;
  }
  // The socket already listens: connections wait in its backlog until the
  // thread accepts them.
  listener_ = std::thread([this] { server_->http.listen_after_bind(); });
  // stop() is ignored until the server runs: wait for that, or an engine
  // stopped at once would keep accepting forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->http.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->http.is_running()) {
    listener_.join();  // it never ran, so it has returned
    throw std::runtime_error("test engine: the server did not start");
  }
}

TestEngine::~TestEngine() {
  stop();
}

void TestEngine::stop() {
  if (!listener_.joinable()) return;
  server_->http.stop();
  listener_.join();
}

void TestEngine::add_answer(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

void TestEngine::set_fallback(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(answer);
}

void TestEngine::set_responder(std::function<ScriptedAnswer(const RecordedRequest&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

ScriptedAnswer TestEngine::next_answer(const RecordedRequest& request) {
  std::function<ScriptedAnswer(const RecordedRequest&)> responder;
  {
    std::lock_guard lock(mutex_);
    if (!script_.empty()) {
      ScriptedAnswer answer = std::move(script_.front());
      script_.pop_front();
      return answer;
    }
    if (!responder_) return fallback_;
    responder = responder_;
  }
  return responder(request);
}

std::vector<RecordedRequest> TestEngine::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestEngine::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool TestEngine::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace orvanel::testing
