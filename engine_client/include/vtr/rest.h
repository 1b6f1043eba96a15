#pragma once

#include <msgpack.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vtr/pixel_pool.h"
#include "vtr/value.h"

namespace VTR {

namespace detail {
class CurlEasy;
}

// The engine client's connection to the local engine server: one request
// Value in, one answer Value out, over HTTP POST with MessagePack bodies. It
// adds the envelope every request carries, retries while the server cannot
// be reached and starts the server once when it is down. One exchange at a
// time: concurrent callers wait on request_lock.
class Rest {
 public:
  Rest();
  ~Rest();
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  // Stores the identity sent with every request.
  void set_plugin(std::string plugin_id, std::string plugin_version);

  // One exchange. Writes the envelope ("request_id" when missing,
  // "plugin_id", "plugin_version", "vtr_lib_version") into `request`, which
  // becomes a Dict if it was not one. Raises VTRErr.
  Value send_and_receive(Value& request);
  // send_and_receive without the answer.
  void send(Value& request);

  // Set by make_client; a client without it is to be replaced before use.
  bool initialised = false;
  // True from the end of any server start until an answer with status 200
  // (or the user's Reconnect). Read and written from any thread.
  std::atomic<bool> server_start_attempted{false};
  std::string plugin_id;
  std::string plugin_version;
  std::string vtr_lib_version = "4.6";
  std::string base_url = "http://127.0.0.1";
  std::int32_t port = 7007;
  std::mutex request_lock;

  // Sample blocks of the images in answers. A caller that is done with an
  // answer can hand it back through pixels.recycle(), so that the next frame
  // is decoded into the same memory instead of fresh pages.
  PixelPool pixels;

 private:
  // The outcome of one attempt: empty on status 200, else the failure text.
  std::string attempt(const std::string& url);

  std::unique_ptr<detail::CurlEasy> curl;
  // Both bodies keep their capacity from one exchange to the next: a frame
  // costs no fresh frame-sized allocation.
  msgpack::sbuffer request_body_;
  std::string answer_body_;
};

// A new client, marked initialised; libcurl's process-wide set-up is shared
// by all live clients.
std::unique_ptr<Rest> make_client();

// A fresh random identifier in the layout of a version-4 UUID (36 characters,
// lower-case hex).
std::string make_request_id();

// Starts the engine server for this client (console lines only, never
// raises) and sets the client's server_start_attempted.
void launch_server(Rest& client);

}  // namespace VTR
