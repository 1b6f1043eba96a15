#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace VTR {

inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1";
inline constexpr std::int32_t kDefaultPort = 7007;

// The client's link to its engine server: the endpoint it talks to, which is
// also where a server it starts must listen, and the policy for starting one.
// The server is started at most once until a request is answered with status
// 200 or the user asks to reconnect, whether that start worked or not.
class EngineLink {
 public:
  explicit EngineLink(std::int32_t port = kDefaultPort, std::string base_url = kDefaultBaseUrl);
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  const std::string& base_url() const { return base_url_; }
  std::int32_t port() const { return port_; }
  // Where requests are posted: base URL + ":" + port + "/api".
  std::string api_url() const;

  // For the shell, from any thread. True from the end of a start until an
  // answer with status 200 or a Reconnect: frames skip the engine meanwhile
  // and the Reconnect button is shown.
  bool start_attempted() const { return start_attempted_.load(); }
  // The user's Reconnect: the next failed request may start the server again.
  void reconnect() { start_attempted_.store(false); }

  // For the transport, under its request lock. Starts the server for this
  // endpoint (console lines only, never raises) and records the attempt,
  // whether or not the server could be started.
  void start_server();
  // Records an attempt without starting anything, as a start that failed
  // leaves the link.
  void record_start_attempt() { start_attempted_.store(true); }
  // An answer with status 200 arrived: the server is up.
  void answered() { start_attempted_.store(false); }

 private:
  const std::string base_url_;
  const std::int32_t port_;
  // Written by the transport under its lock and by the shell's Reconnect
  // without it; read from any thread.
  std::atomic<bool> start_attempted_{false};
};

}  // namespace VTR
