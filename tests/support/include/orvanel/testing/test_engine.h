#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanel::testing {

// One answer of the scripted engine.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  // Sends the status line and headers (announcing the body's length), then
  // closes the connection without the body: a server that dies mid-answer.
  bool drop_connection = false;
  // Sends the body in chunks, without announcing its length.
  bool chunked = false;
};

// One request as the engine received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string expect;  // the "Expect" header, empty when absent
  std::string body;    // raw bytes
  std::chrono::steady_clock::time_point received;
  std::chrono::steady_clock::time_point answered;  // after the delay, before the answer is sent
};

// A loopback HTTP server that tests script answer by answer. Answers come
// from the script in order; when it is used up, from the responder if one
// is set, else the fallback (500 "no scripted answer" unless changed).
// Every request to any path is recorded and answered this way.
class TestEngine {
 public:
  static constexpr int engine_port = 7007;

  // Listens on 127.0.0.1:`port`, or on a free port when `port` is 0.
  // Throws std::runtime_error when the port cannot be bound.
  explicit TestEngine(int port = 0);
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  int port() const { return port_; }

  void add_answer(ScriptedAnswer answer);
  void set_fallback(ScriptedAnswer answer);
  void set_responder(std::function<ScriptedAnswer(const RecordedRequest&)> responder);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // True once `count` requests have been answered, false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops listening and closes every connection; idempotent. A connection
  // that a client keeps alive holds this up to the server's keep-alive
  // time-out (5 s): release clients before their engine.
  void stop();

 private:
  struct Server;
  ScriptedAnswer next_answer(const RecordedRequest& request);

  std::unique_ptr<Server> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  std::deque<ScriptedAnswer> script_;
  ScriptedAnswer fallback_;
  std::function<ScriptedAnswer(const RecordedRequest&)> responder_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace orvanel::testing
