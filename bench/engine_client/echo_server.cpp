/*
 * Serves one fixed answer over loopback TCP from a single background thread. The constructor
 * listens before it starts the thread, and serve hands each accepted connection to the HTTP or the
 * raw loop until the peer leaves or an exchange fails. The destructor wakes that thread by
 * shutting its sockets down, then joins it. The free functions carry whole buffers across partial
 * sends and receives, for both ends of a connection.
 */
#include "echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// With Nagle's algorithm on, a small write could wait until the peer acknowledges the one before
// it.
void no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The Content-Length of a header block, or -1.
long content_length(std::string_view headers) {
  std::string lower(headers);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a header line, and the lowered copy
  // makes it ignore case. The 17 below is the length of this search string; strtol skips blanks
  // after it and stops at the line's end.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return -1;
  return std::strtol(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  no_delay(fd);
  return fd;
}

LoopbackPeer::LoopbackPeer(Mode mode, std::string answer, std::size_t request_size)
    : mode_(mode), answer_(std::move(answer)), request_size_(request_size) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then writes into address.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback peer: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  // Set before the shutdowns, so that the thread leaves its loop once they wake it from accept4 or
  // recv. The listener is closed only after the join, when the thread no longer uses it.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  const int connection = connection_.load();
  if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void LoopbackPeer::serve() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    no_delay(connection);
    connection_ = connection;
    // Pairs with the destructor, which sets stopping_ before it loads connection_. Whichever side
    // runs second sees the other's store, so a connection accepted during the stop is still shut
    // down.
    if (stopping_) ::shutdown(connection, SHUT_RDWR);
    if (mode_ == Mode::http) {
      serve_http(connection);
    } else {
      serve_raw(connection);
    }
    connection_ = -1;
    ::close(connection);
  }
}

// Needs a request size above zero, since a read of zero bytes succeeds without waiting for the
// peer.
void LoopbackPeer::serve_raw(int connection) {
  std::vector<char> request(request_size_);
  while (read_all(connection, request.data(), request.size()) &&
         write_all(connection, answer_.data(), answer_.size())) {
  }
}

void LoopbackPeer::serve_http(int connection) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-msgpack\r\nContent-Length: " +
      std::to_string(answer_.size()) + "\r\n\r\n";
  std::vector<char> buffer(1 << 16);
  std::size_t filled = 0;  // bytes of the buffer that hold received data
  while (true) {
    // The header block.
    std::size_t header_end = std::string_view::npos;
    while (true) {
      // Searched before any recv, because bytes left from the previous read may already hold the
      // next header block.
      const std::string_view seen(buffer.data(), filled);
      header_end = seen.find("\r\n\r\n");
      if (header_end != std::string_view::npos) break;
      if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
      const ssize_t n = ::recv(connection, buffer.data() + filled, buffer.size() - filled, 0);
      if (n <= 0) return;
      filled += static_cast<std::size_t>(n);
    }
    const long length = content_length(std::string_view(buffer.data(), header_end + 2));
    if (length < 0) return;
    // The 4 is the blank line's "\r\n\r\n": with header_end 100 and a 50-byte body, the request
    // ends at 154.
    const std::size_t request_end = header_end + 4 + static_cast<std::size_t>(length);
    // The body, straight into place.
    if (buffer.size() < request_end) buffer.resize(request_end);
    if (filled < request_end &&
        !read_all(connection, buffer.data() + filled, request_end - filled)) {
      return;
    }
    // With request_end 154, 120 bytes received become 154 after the body read, while 200 stay 200
    // and leave 46 to move to the front.
    filled = std::max(filled, request_end);

    // MSG_MORE lets the header leave in the same segment as the body's start.
    if (::send(connection, head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(head.size()) ||
        !write_all(connection, answer_.data(), answer_.size())) {
      return;
    }
    // Anything past this request belongs to the next one.
    std::memmove(buffer.data(), buffer.data() + request_end, filled - request_end);
    filled -= request_end;
  }
}
