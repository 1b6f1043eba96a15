#pragma once

// A stand-in for the engine server with a render job of fixed latency that
// costs no CPU: "call_plugin" of "render" queues the frame and answers
// {"status": "queued"} at once; "get_result" answers at once, with
// "no_result_found" until the latency has passed and then with the input
// image as the result; "get_progress", "abort_request" and "function_exists"
// answer at once too. With a poll hold, "get_result" for a job that is not
// done waits up to the hold, or until the first job of any frame is done,
// before it answers, and does not wait while another finished job waits for
// its poll or right after a delivery until the next call has come (as the
// reference engine does). With an answer delay, every answer leaves that
// long after its request has arrived, as from an engine whose request
// handling takes that much time (the reference engine, in Python, takes
// about half a millisecond). It speaks the engine's HTTP protocol on
// 127.0.0.1 (one thread per connection, keep-alive) and copies no pixels: the answer refers to the
// samples in the request's own body.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanel::bench {

class StandinEngine {
 public:
  struct Counts {
    long calls = 0;
    long polls = 0;
    long progress_queries = 0;
    long other = 0;
  };

  // Listens on 127.0.0.1:port (0 picks a free port); std::runtime_error when
  // it cannot.
  StandinEngine(int port, std::chrono::milliseconds latency,
                std::chrono::milliseconds poll_hold = std::chrono::milliseconds(0),
                std::chrono::microseconds answer_delay = std::chrono::microseconds(0));
  ~StandinEngine();
  StandinEngine(const StandinEngine&) = delete;
  StandinEngine& operator=(const StandinEngine&) = delete;

  int port() const { return port_; }
  Counts counts() const;

 private:
  struct Job;
  using Body = std::vector<char>;

  void accept_loop();
  void serve(int connection);
  // The answer body for one request body; `body` may be taken over by a job.
  bool answer(Body& body, int connection);

  // Waits while the job for `id` is not done, at most the poll hold and no
  // longer than until any job is done; not at all while the client probably
  // has another request queued behind this poll.
  void hold_poll(const std::string& id);

  Body take_body();
  void give_back(Body body);

  const std::chrono::milliseconds latency_;
  const std::chrono::milliseconds poll_hold_;
  const std::chrono::microseconds answer_delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex lock_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
  std::vector<Body> spare_bodies_;
  std::chrono::steady_clock::time_point last_delivery_{};
  bool awaiting_next_call_ = false;
  Counts counts_;
};

}  // namespace orvanel::bench
