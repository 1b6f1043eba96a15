#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace vtr_test {

// What a hostile engine does with every connection: it reads the request
// (all at once, or `read_piece` bytes every `read_every`), sends `head`, then
// `fill` repeated over `fill_bytes` bytes, then `fill` once more every
// `drip_every` for as long as the client stays; without a drip it closes
// the connection. Every connection after the first gets `later_head`
// alone, when it is set, and is closed.
struct HostilePlan {
  std::string head{};
  std::string fill{};
  std::size_t fill_bytes = 0;
  std::chrono::milliseconds drip_every{0};
  std::size_t read_piece = 0;
  std::chrono::milliseconds read_every{0};
  std::string later_head{};
};

// "HTTP/1.1 200 OK" with the engine's content type and a Content-Length.
std::string http_head(std::size_t content_length);

// A loopback listener on a free port that follows a HostilePlan, one
// connection at a time. Large bodies are made as they are sent, so that the
// listener holds no more memory than a megabyte of them.
class HostileListener {
 public:
  explicit HostileListener(HostilePlan plan);
  ~HostileListener();
  HostileListener(const HostileListener&) = delete;
  HostileListener& operator=(const HostileListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_; }

 private:
  void serve();
  bool read_request(std::intptr_t connection);
  void answer(std::intptr_t connection);
  bool send_all(std::intptr_t connection, const char* data, std::size_t size);
  // Waits until the socket can be read (or written), checking for the stop.
  bool ready(std::intptr_t socket, bool for_writing);

  const HostilePlan plan_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vtr_test
