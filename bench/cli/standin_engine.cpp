/*
 * Answers HTTP requests with MessagePack bodies on a loopback port, acting as a render engine that
 * takes a fixed time and returns the image it was given. One thread accepts connections and starts
 * a thread for each, which reads requests in turn and answers them. A call_plugin request stores a
 * job with its due time; get_result reports that there is no result until then, and afterwards
 * removes the job and sends its image back. The connection threads share the jobs, the counters,
 * the spare buffers and the delivery state, guarded by lock_.
 */
#include "standin_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <msgpack.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace orvanel::bench {

using Clock = std::chrono::steady_clock;

// How long after a delivery polls are not held while the client's next call
// has not come.
constexpr std::chrono::milliseconds kNextCallWindow{20};

// A queued render: the request body stays alive with the job, because the
// parsed request (and so the image the answer sends back) refers to it.
struct StandinEngine::Job {
  Body body;
  msgpack::object_handle request;
  // Points into the object tree that request owns, whose bins in turn point into body, so the
  // three have to live and move together.
  const msgpack::object* image = nullptr;
  Clock::time_point started;
  Clock::time_point due;
};

namespace {

// Bins are referred to in place, never copied out of the body.
bool refer_to_bins(msgpack::type::object_type type, std::size_t, void*) {
  return type == msgpack::type::BIN;
}

// Returns the first entry with this key, as a pointer into the map's own storage, or null when the
// key is absent or the object is not a map.
const msgpack::object* find(const msgpack::object& map, std::string_view key) {
  if (map.type != msgpack::type::MAP) return nullptr;
  for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
    const msgpack::object_kv& kv = map.via.map.ptr[i];
    if (kv.key.type == msgpack::type::STR &&
        std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key) {
      return &kv.val;
    }
  }
  return nullptr;
}

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// these from an empty value.
std::string text(const msgpack::object& map, std::string_view key) {
  const msgpack::object* value = find(map, key);
  if (value == nullptr || value->type != msgpack::type::STR) return {};
  return std::string(value->via.str.ptr, value->via.str.size);
}

// Sends the pieces in order, however the kernel splits them, and changes the parts array as it
// goes.
bool send_all(int fd, iovec* parts, int count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // With pieces of 100 and 50 bytes and 120 sent, the first is dropped, 20 remain, and the
    // second then starts 20 bytes in with 30 left. The >= also drops empty pieces, which would
    // otherwise end in a send of nothing, taken as a failure.
    while (count > 0 && static_cast<std::size_t>(sent) >= parts->iov_len) {
      sent -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + sent;
      parts->iov_len -= static_cast<std::size_t>(sent);
    }
  }
  return true;
}

// Sends a 200 answer whose body is the buffer's pieces.
bool send_answer(int fd, const msgpack::vrefbuffer& body) {
  std::size_t length = 0;
  const iovec* pieces = body.vector();
  for (std::size_t i = 0; i < body.vector_size(); ++i) length += pieces[i].iov_len;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-msgpack\r\nContent-Length: " +
      std::to_string(length) + "\r\n\r\n";
  // The header goes in front of the body's pieces in one gathered send, so a frame is not copied
  // together first. The parts only point at head, which therefore lives until send_all returns.
  std::vector<iovec> parts;
  parts.push_back({const_cast<char*>(head.data()), head.size()});
  parts.insert(parts.end(), pieces, pieces + body.vector_size());
  return send_all(fd, parts.data(), static_cast<int>(parts.size()));
}

void pack_error(msgpack::vrefbuffer& out, const std::string& error) {
  msgpack::packer<msgpack::vrefbuffer> pack(out);
  // The map header announces one pair, so exactly one key and one value must follow it.
  pack.pack_map(1);
  pack.pack(std::string_view("error"));
  pack.pack(error);
}

// {"result": {"result": value}} for a one-entry result map.
template <typename T>
void pack_result_entry(msgpack::vrefbuffer& out, std::string_view key, const T& value) {
  msgpack::packer<msgpack::vrefbuffer> pack(out);
  pack.pack_map(1);
  pack.pack(std::string_view("result"));
  pack.pack_map(1);
  pack.pack(key);
  pack.pack(value);
}

long content_length(std::string_view headers) {
  std::string lower(headers);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break keeps the name from matching inside a longer one such as
  // x-content-length. The pattern is 17 characters long, so the number is read from just after the
  // colon, and strtol skips the space. Without the header the result is -1.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return -1;
  return std::strtol(lower.c_str() + at + 17, nullptr, 10);
}

bool expects_continue(std::string_view headers) {
  std::string lower(headers);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("\r\nexpect: 100-continue") != std::string::npos;
}

}  // namespace

// Port 0 lets the kernel choose a port; getsockname then fills in the real one for port_. The
// accepting thread starts last, once the socket is listening.
StandinEngine::StandinEngine(int port, std::chrono::milliseconds latency,
                             std::chrono::milliseconds poll_hold,
                             std::chrono::microseconds answer_delay)
    : latency_(latency), poll_hold_(poll_hold), answer_delay_(answer_delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Taken before the close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("stand-in engine: cannot listen on port " + std::to_string(port) +
                             ": " + reason);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting the listener down wakes accept4, and joining the acceptor first means that no
// connection or thread is added after that. Shutting the connections down then wakes threads
// blocked in recv. A thread holding a poll sleeps to its end first.
StandinEngine::~StandinEngine() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> servers;
  {
    std::lock_guard guard(lock_);
    for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because each one takes lock_ to
    // remove its connection before it ends; joining under the lock would deadlock.
    servers = std::move(servers_);
  }
  for (auto& server : servers) server.join();
  ::close(listener_);
}

StandinEngine::Counts StandinEngine::counts() const {
  std::lock_guard guard(lock_);
  return counts_;
}

void StandinEngine::accept_loop() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Held until the connection is listed and its thread stored, so a thread that ends at once
    // still finds its entry to erase.
    std::lock_guard guard(lock_);
    if (stopping_) ::shutdown(connection, SHUT_RDWR);
    connections_.push_back(connection);
    servers_.emplace_back([this, connection] {
      serve(connection);
      // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
      // number that has been closed and perhaps reused.
      std::lock_guard done(lock_);
      connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
      ::close(connection);
    });
  }
}

// Delays a poll until the earliest due time of any job, or for poll_hold_ at most. With a hold of
// 10 ms and jobs due in 4 and 30 ms, a poll for the later one sleeps 4 ms. Unknown and finished
// jobs are not held.
void StandinEngine::hold_poll(const std::string& id) {
  if (poll_hold_.count() <= 0) return;
  const Clock::time_point now = Clock::now();
  Clock::time_point wake = now + poll_hold_;
  {
    std::lock_guard guard(lock_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second->due <= now) return;
    // A finished job waits for its poll, or the client that just got a
    // result is about to send its next frame: either request may be queued
    // behind this poll on the client's one connection.
    if (awaiting_next_call_ && now < last_delivery_ + kNextCallWindow) return;
    for (const auto& [other, job] : jobs_) {
      if (job->due <= now) return;
      wake = std::min(wake, job->due);
    }
  }
  // Sleeps without the lock, so other connections go on; a job queued meanwhile does not change
  // the wake time.
  std::this_thread::sleep_until(wake);
}

StandinEngine::Body StandinEngine::take_body() {
  std::lock_guard guard(lock_);
  // With no spare the caller gets an empty body, and its resize allocates.
  if (spare_bodies_.empty()) return {};
  Body body = std::move(spare_bodies_.back());
  spare_bodies_.pop_back();
  return body;
}

void StandinEngine::give_back(Body body) {
  // After call_plugin the storage belongs to the job, and serve hands over an emptied body that is
  // not worth keeping.
  if (body.capacity() == 0) return;
  std::lock_guard guard(lock_);
  spare_bodies_.push_back(std::move(body));
}

void StandinEngine::serve(int connection) {
  // May hold the start of the next request as well as the current header block, so it outlives a
  // single turn of the loop.
  std::vector<char> head(1 << 16);
  std::size_t filled = 0;  // bytes of `head` received and not yet used
  while (true) {
    std::size_t header_end = std::string_view::npos;
    while ((header_end = std::string_view(head.data(), filled).find("\r\n\r\n")) ==
           std::string_view::npos) {
      if (filled == head.size()) return;  // no header block is that long
      const ssize_t n = ::recv(connection, head.data() + filled, head.size() - filled, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      filled += static_cast<std::size_t>(n);
    }
    const std::string_view headers(head.data(), header_end + 2);
    const long length = content_length(headers);
    // Without a length the end of the body is unknown, so the connection is ended.
    if (length < 0) return;
    // Such a client waits for this interim answer before it sends the body.
    if (expects_continue(headers)) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(connection, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL) < 0) return;
    }
    // The body goes into a buffer kept from an earlier request: no fresh
    // pages for a frame.
    Body body = take_body();
    body.resize(static_cast<std::size_t>(length));
    const std::size_t start = header_end + 4;
    // The part of the body that came with the headers. With 1000 bytes filled, the body starting
    // at 200 and a length of 500, ready is 500; the 300 bytes left belong to the next request and
    // move to the front of head below.
    const std::size_t ready = std::min(filled - start, body.size());
    std::memcpy(body.data(), head.data() + start, ready);
    std::size_t got = ready;
    // The rest is received straight into the body and never beyond its end, so a following request
    // stays in the socket.
    while (got < body.size()) {
      const ssize_t n = ::recv(connection, body.data() + got, body.size() - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    std::memmove(head.data(), head.data() + start + ready, filled - start - ready);
    filled -= start + ready;
    if (!answer(body, connection)) return;
    give_back(std::move(body));
  }
}

bool StandinEngine::answer(Body& body, int connection) {
  if (answer_delay_.count() > 0) std::this_thread::sleep_for(answer_delay_);
  msgpack::vrefbuffer out;
  msgpack::object_handle request;
  try {
    std::size_t offset = 0;
    bool referenced = false;
    request = msgpack::unpack(body.data(), body.size(), offset, referenced, &refer_to_bins);
  } catch (const std::exception& e) {
    // The body has been read in full, so the connection is still in step and can go on after this
    // error.
    pack_error(out, std::string("cannot parse the request: ") + e.what());
    return send_answer(connection, out);
  }
  const msgpack::object& root = request.get();
  const std::string method = text(root, "method");
  if (method == "get_result") hold_poll(text(root, "for_request_id"));
  // Taken after the hold, so a job that came due during it is delivered by this same poll.
  const Clock::time_point now = Clock::now();

  if (method == "call_plugin") {
    const std::string id = text(root, "request_id");
    const msgpack::object* args = find(root, "args");
    const msgpack::object* image = args ? find(*args, "image") : nullptr;
    if (text(root, "function_name") != "render") {
      pack_error(out, "Unknown function '" + text(root, "function_name") + "'");
    } else if (id.empty() || image == nullptr || image->type != msgpack::type::MAP) {
      pack_error(out, "render needs a \"request_id\" and an image");
    } else {
      auto job = std::make_unique<Job>();
      // The image pointer stays valid through the two moves below, since the tree and the bytes
      // change owner but not address. The root reference must not be read once request has been
      // moved from.
      job->image = image;
      job->request = std::move(request);
      job->body = std::move(body);
      job->started = now;
      job->due = now + latency_;
      std::lock_guard guard(lock_);
      ++counts_.calls;
      // A repeated id replaces the earlier job.
      jobs_[id] = std::move(job);
      // The awaited call has come, so polls may be held again.
      awaiting_next_call_ = false;
      msgpack::packer<msgpack::vrefbuffer> pack(out);
      pack.pack_map(1);
      pack.pack(std::string_view("status"));
      pack.pack(std::string_view("queued"));
    }
    return send_answer(connection, out);
  }

  if (method == "get_result") {
    const std::string id = text(root, "for_request_id");
    std::unique_ptr<Job> done;
    {
      std::lock_guard guard(lock_);
      ++counts_.polls;
      auto it = jobs_.find(id);
      if (it == jobs_.end()) {
        pack_error(out, "No queued request with id '" + id + "'");
      } else if (now < it->second->due) {
        pack_result_entry(out, "result", std::string_view("no_result_found"));
      } else {
        // Taking the job out under the lock means one delivery per job, a later poll for the id
        // being answered as unknown, and lets the large answer be sent without the lock.
        done = std::move(it->second);
        jobs_.erase(it);
        last_delivery_ = now;
        awaiting_next_call_ = true;
      }
    }
    if (!done) return send_answer(connection, out);
    // {"result": {"error": "", "result": {"image": the input image}}}
    msgpack::packer<msgpack::vrefbuffer> pack(out);
    pack.pack_map(1);
    pack.pack(std::string_view("result"));
    pack.pack_map(2);
    pack.pack(std::string_view("error"));
    pack.pack(std::string_view(""));
    pack.pack(std::string_view("result"));
    pack.pack_map(1);
    pack.pack(std::string_view("image"));
    pack.pack(*done->image);
    const bool sent = send_answer(connection, out);
    // The image being sent lies in this body, so it is given back only after the send.
    give_back(std::move(done->body));
    return sent;
  }

  if (method == "get_progress") {
    const std::string id = text(root, "for_request_id");
    std::lock_guard guard(lock_);
    ++counts_.progress_queries;
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      pack_error(out, "No queued request with id '" + id + "'");
    } else {
      const auto passed = now - it->second->started;
      // 30 ms into a latency of 100 ms gives 30. The cap keeps an overdue job at 99 until it is
      // fetched, and covers a latency of zero too.
      const long percent = static_cast<long>(std::min<double>(99.0, 100.0 * passed / latency_));
      pack_result_entry(out, "progress", percent);
    }
  } else if (method == "abort_request") {
    // Declared outside the locked block, so the job's frame is freed after the lock is released.
    std::unique_ptr<Job> aborted;
    {
      std::lock_guard guard(lock_);
      ++counts_.other;
      auto it = jobs_.find(text(root, "request_id"));
      if (it != jobs_.end()) {
        aborted = std::move(it->second);
        jobs_.erase(it);
      }
    }
    pack_result_entry(out, "aborted", aborted != nullptr);
  } else if (method == "function_exists") {
    {
      std::lock_guard guard(lock_);
      // Counts function_exists together with abort_request; unknown methods are not counted.
      ++counts_.other;
    }
    msgpack::packer<msgpack::vrefbuffer> pack(out);
    pack.pack_map(1);
    pack.pack(std::string_view("result"));
    pack.pack(text(root, "function_name") == "render");
  } else {
    pack_error(out, "Unknown method '" + method + "'");
  }
  return send_answer(connection, out);
}

}  // namespace orvanel::bench
