/*
 * Plays a scripted HTTP engine on the loopback address, so that tests can see how a client copes
 * with a bad one. The constructor binds a socket and starts one thread; that thread accepts a
 * connection, reads its request, sends what the plan says and closes it before it takes the next.
 * Waiting is done in short steps, in ready or in 5 ms sleeps, and each step looks at stopping_,
 * which is how the destructor gets the thread back quickly. Sockets travel between the methods as
 * std::intptr_t and are cast back at each system call.
 */
#include "hostile_listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace vtr_test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr int kSendFlags = 0;
void close_socket(Socket s) {
  ::closesocket(s);
}
void make_non_blocking(Socket s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
// Winsock is set up once for the process and left for its end.
void start_sockets() {
  // A static local is initialized once, even with several threads, so later listeners reuse the
  // first result, a failure included.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("hostile listener: no Winsock");
}
#else
using Socket = int;
// Without this flag, a send to a client that has closed its end would raise SIGPIPE and end the
// whole test process instead of returning an error.
constexpr int kSendFlags = MSG_NOSIGNAL;
void close_socket(Socket s) {
  ::close(s);
}
void make_non_blocking(Socket s) {
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
}
void start_sockets() {}
#endif

Socket as_socket(std::intptr_t s) {
  return static_cast<Socket>(s);
}

// The reads of a slow reader should be what the client sees: the kernel
// buffers that much less of its request.
constexpr int kSlowReaderBuffer = 16 * 1024;

}  // namespace

// The length is only declared: nothing here ties it to what is sent, so a plan can announce far
// more than its fill delivers.
std::string http_head(std::size_t content_length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/x-msgpack\r\nContent-Length: " +
         std::to_string(content_length) + "\r\n\r\n";
}

HostileListener::HostileListener(HostilePlan plan) : plan_(std::move(plan)) {
  start_sockets();
  const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Set before listen, so that accepted connections inherit the small buffer.
  if (plan_.read_piece > 0) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kSlowReaderBuffer),
                 sizeof kSlowReaderBuffer);
  }
  socklen_t size = sizeof address;
  // The port was left at zero, so bind picks a free one; getsockname writes it back into address,
  // where port_ is read from.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, 8) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close_socket(s);
    throw std::runtime_error("hostile listener: cannot listen");
  }
  // A client may be gone between select and accept; a blocking accept would then hang the thread
  // where it can't see stopping_.
  make_non_blocking(s);
  listener_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(address.sin_port);
  // Started last, because serve uses listener_ at once.
  thread_ = std::thread([this] { serve(); });
}

HostileListener::~HostileListener() {
  // The order matters: the thread must have ended before its listening socket is closed, and it
  // ends only once the flag is set.
  stopping_ = true;
  thread_.join();
  close_socket(as_socket(listener_));
}

// False means either a stop or a failed select; the callers give up in both cases.
bool HostileListener::ready(std::intptr_t socket, bool for_writing) {
  while (!stopping_) {
    // select overwrites the set and may change the timeout, so both are built anew for each turn.
    // The 20 ms bound how long a stop goes unnoticed on an idle socket.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(as_socket(socket), &set);
    timeval wait{0, 20000};
    const int n = ::select(static_cast<int>(as_socket(socket)) + 1, for_writing ? nullptr : &set,
                           for_writing ? &set : nullptr, nullptr, &wait);
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

void HostileListener::serve() {
  while (ready(listener_, false)) {
    const Socket connection = ::accept(as_socket(listener_), nullptr, nullptr);
#ifdef _WIN32
    if (connection == INVALID_SOCKET) continue;
#else
    if (connection < 0) continue;
#endif
    // Atomic, as the test's thread reads the count while this one raises it. Failed accepts were
    // skipped above and don't count.
    const bool first = ++connections_ == 1;
    make_non_blocking(connection);
    const auto c = static_cast<std::intptr_t>(connection);
    if (read_request(c)) {
      if (first || plan_.later_head.empty()) {
        answer(c);
      } else {
        send_all(c, plan_.later_head.data(), plan_.later_head.size());
      }
    }
    close_socket(connection);
  }
}

bool HostileListener::read_request(std::intptr_t connection) {
  std::string got;
  std::size_t header_end = std::string::npos;
  std::size_t left = 0;
  char buffer[65536];
  // The first test guards the subtraction while no header end is known. With the blank line found
  // at 100 and a length of 10, the loop runs until got holds 114 bytes; without a Content-Length,
  // left stays 0 and the headers alone suffice.
  while (header_end == std::string::npos || got.size() - header_end - 4 < left) {
    const std::size_t piece =
        plan_.read_piece > 0 ? std::min(plan_.read_piece, sizeof buffer) : sizeof buffer;
    if (!ready(connection, false)) return false;
    const auto n = ::recv(as_socket(connection), buffer, static_cast<int>(piece), 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    if (header_end == std::string::npos &&
        (header_end = got.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = got.substr(0, header_end);
      // Header names are case-insensitive, so the search runs on a lowered copy.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      const auto at = lower.find("content-length:");
      // 15 is the length of "content-length:"; strtoul skips the space that follows it.
      if (at != std::string::npos) left = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    }
    // Only the body is read slowly: the kernel has the headers at once.
    if (plan_.read_piece > 0 && header_end != std::string::npos) {
      // Slept in 5 ms steps so that a stop cuts a long pause short. The pause also follows the
      // piece that completes the request.
      for (auto waited = std::chrono::milliseconds(0); waited < plan_.read_every && !stopping_;
           waited += std::chrono::milliseconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  return true;
}

bool HostileListener::send_all(std::intptr_t connection, const char* data, std::size_t size) {
  while (size > 0) {
    if (!ready(connection, true)) return false;
    // send may take only part of the data, so the loop advances by what it took. The 1 MiB cap
    // keeps the size within int.
    const auto n = ::send(as_socket(connection), data,
                          static_cast<int>(std::min<std::size_t>(size, 1 << 20)), kSendFlags);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void HostileListener::answer(std::intptr_t connection) {
  if (!send_all(connection, plan_.head.data(), plan_.head.size())) return;
  // Whole copies of fill, at least 1 MiB in total, so the pattern runs on unbroken from one chunk
  // to the next. A 3-byte fill gives 349526 copies, 1048578 bytes. An empty fill leaves the chunk
  // empty, and fill_bytes is then ignored.
  std::string chunk;
  while (!plan_.fill.empty() && chunk.size() < (std::size_t{1} << 20)) chunk += plan_.fill;
  for (std::size_t left = plan_.fill_bytes; left > 0 && !chunk.empty();) {
    const std::size_t n = std::min(left, chunk.size());
    if (!send_all(connection, chunk.data(), n)) return;
    left -= n;
  }
  if (plan_.drip_every.count() <= 0) return;
  while (!stopping_) {
    for (auto waited = std::chrono::milliseconds(0); waited < plan_.drip_every && !stopping_;
         waited += std::chrono::milliseconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!send_all(connection, plan_.fill.data(), plan_.fill.size())) return;
    // A client that gave up has closed its end: the next send fails, or
    // this read sees the end.
    char probe;
    // The socket is non-blocking: with nothing to read, recv returns -1 and the drip goes on. Only
    // 0 means that the client has closed.
    const auto n = ::recv(as_socket(connection), &probe, 1, 0);
    if (n == 0) return;
  }
}

}  // namespace vtr_test
