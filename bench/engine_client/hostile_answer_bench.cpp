// What hostile answers cost the client: a loopback listener answers one
// exchange of a fresh client at a time as an attacker would, and the
// benchmark prints how the exchange ended, after how long, and the memory it
// took (peak resident memory above the start, and the memory the client
// still holds once the exchange is over).
//  - element bombs: 32 MB of nils, and 16 MB of one-byte-key map entries, to
//    function_exists;
//  - an announced 256 MiB answer whose connection closes after 64 bytes;
//  - a drip: 1 MiB announced, then one byte a second (given at most
//    --drip-cap seconds, 75 by default: longer than the stall limit).
// Linux only (/proc/self); asserts nothing.
//   engine_client_hostile_answer_bench [--drip-cap SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "vtr/rest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One hostile answer: `head` (status line, headers and the start of the
// body), then `fill_bytes` bytes repeating `fill`, then one byte of `fill`
// every `drip_every` (never when zero), or the connection closes.
struct Plan {
  std::string head;
  std::string fill;
  std::size_t fill_bytes = 0;
  std::chrono::milliseconds drip_every{0};
};

std::string big_endian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

std::string status_and_headers(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/x-msgpack\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request (headers and its Content-Length body); false when the
// peer went away.
bool read_request(int fd) {
  std::string got;
  char buffer[65536];
  std::size_t header_end = std::string::npos;
  while ((header_end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  std::string lower = got.substr(0, header_end);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  const auto at = lower.find("content-length:");
  std::size_t left =
      at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 15, nullptr, 10);
  const std::size_t have = got.size() - header_end - 4;
  left -= std::min(left, have);
  while (left > 0) {
    const ssize_t n = ::recv(fd, buffer, std::min(left, sizeof buffer), 0);
    if (n <= 0) return false;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

class HostileListener {
 public:
  explicit HostileListener(Plan plan) : plan_(std::move(plan)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileListener() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    const int connection = connection_.exchange(-1);
    if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connection_ = fd;
      if (read_request(fd)) answer(fd);
      if (connection_.exchange(-1) >= 0) ::close(fd);
    }
  }
  void answer(int fd) {
    if (!send_all(fd, plan_.head.data(), plan_.head.size())) return;
    std::string chunk;
    while (!plan_.fill.empty() && chunk.size() < (1u << 20)) chunk += plan_.fill;
    for (std::size_t left = plan_.fill_bytes; left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      if (!send_all(fd, chunk.data(), n)) return;
      left -= n;
    }
    while (plan_.drip_every.count() > 0 && !stopping_) {
      std::this_thread::sleep_for(plan_.drip_every);
      if (!send_all(fd, plan_.fill.data(), 1)) return;
    }
  }

  Plan plan_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connection_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// kB of a /proc/self/status line.
long status_kb(const char* name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name) + 1);
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Outcome {
  std::string how;
  double seconds = 0;
  bool finished = true;
};

// Runs function_exists on `client` for at most `cap`. An exchange still
// running then is left to its thread: nothing can stop it from outside.
Outcome exchange(VTR::Rest& client, std::chrono::seconds cap) {
  const auto start = Clock::now();
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = result->get_future();
  std::thread([&client, result] {
    try {
      result->set_value(function_exists(client, "user_changed_param") ? "answered true"
                                                                      : "answered false");
    } catch (const VTR::VTRErr& e) {
      result->set_value("raised code " + std::to_string(e.code) + " \"" + e.message + "\"" +
                        (e.detail.empty() ? "" : " [" + e.detail + "]"));
    }
  }).detach();
  const bool finished = done.wait_for(cap) == std::future_status::ready;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {finished ? done.get() : "still held", seconds, finished};
}

void run(const char* name, Plan plan, std::chrono::seconds cap) {
  HostileListener listener(std::move(plan));
  auto client = VTR::make_client(listener.port());
  client->set_plugin("Orvanel", "0.2.2");
  client->link().record_start_attempt();  // nothing here starts a server
  const long rss_before = status_kb("VmRSS:");
  const long data_before = status_kb("VmData:");
  reset_peak();
  const Outcome outcome = exchange(*client, cap);
  const long peak = status_kb("VmHWM:") - rss_before;
  const long held = status_kb("VmData:") - data_before;
  std::printf("%s:\n  %s after %.2f s; peak resident memory +%.1f MB, still reserved +%.1f MB\n",
              name, outcome.how.c_str(), outcome.seconds, peak / 1024.0, held / 1024.0);
  std::fflush(stdout);
  if (!outcome.finished) std::_Exit(0);  // the client and its listener stay with the exchange
}

}  // namespace

int main(int argc, char** argv) {
  long drip_cap = 75;
  if (argc == 3 && std::string(argv[1]) == "--drip-cap") drip_cap = std::atol(argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint32_t nils = 32u << 20;
  run("32 MB of nils to function_exists",
      {status_and_headers(5 + nils) + "\xdd" + big_endian32(nils), "\xc0", nils, {}}, 60s);
  const std::uint32_t entries = 8u << 20;
  run("16 MB of one-byte-key map entries to function_exists",
      {status_and_headers(5 + 2 * std::size_t{entries}) + "\xdf" + big_endian32(entries),
       std::string("\xa0\xc0", 2),
       2 * std::size_t{entries},
       {}},
      60s);
  run("256 MiB announced, closed after 64 bytes",
      {status_and_headers(std::size_t{256} << 20) + std::string(64, '\xc0'), {}, 0, {}}, 60s);
  run("1 MiB announced, 16 bytes, then one byte a second",
      {status_and_headers(std::size_t{1} << 20) + std::string(16, '\xc0'), "\xc0", 0, 1s},
      std::chrono::seconds(drip_cap));
  return 0;
}
