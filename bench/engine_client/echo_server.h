#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// A loopback peer for the transport benchmark that answers every request
// with one fixed answer at once, one connection at a time.
//  - http: reads one HTTP request (headers and a Content-Length body) and
//    sends a 200 with the answer as body; connections are kept alive.
//  - raw: reads request_size bytes and writes the answer bytes back, which
//    is the floor the HTTP exchange is measured against.
// Buffers are kept from one request to the next.
class LoopbackPeer {
 public:
  enum class Mode { http, raw };

  LoopbackPeer(Mode mode, std::string answer, std::size_t request_size = 0);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }

 private:
  void serve();
  void serve_http(int connection);
  void serve_raw(int connection);

  Mode mode_;
  std::string answer_;
  std::size_t request_size_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connection_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Connects to 127.0.0.1:port with Nagle off; -1 on failure.
int connect_loopback(int port);
// Writes or reads exactly size bytes; false when the peer went away.
bool write_all(int fd, const char* data, std::size_t size);
bool read_all(int fd, char* data, std::size_t size);
