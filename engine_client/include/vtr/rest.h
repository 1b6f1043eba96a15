#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vtr/engine_link.h"
#include "vtr/pixel_pool.h"
#include "vtr/poll_pacing.h"
#include "vtr/value.h"

namespace VTR {

class FairMutex;

namespace detail {
class Connection;
class ExchangeRunner;
}  // namespace detail

// The largest answer body an exchange accepts unless it names its own limit:
// far above any answer that carries no frame.
inline constexpr std::size_t kDefaultAnswerLimit = std::size_t{256} << 20;

// How one exchange may be cut short.
struct ExchangeOptions {
  // Asked a few times a second while the exchange waits for the request
  // lock, transfers or pauses between attempts; true abandons the exchange.
  // It runs on the calling thread while the exchange itself runs on the
  // client's own thread, so that no lock of the client is held by the thread
  // that asks it: it may call back into a host that blocks on its own locks.
  // It must not use the client.
  std::function<bool()> abort;
  // Bounds the whole exchange, the wait for the request lock included; zero
  // for no limit. An exchange with a limit never starts the server: the
  // start alone would outlast it.
  std::chrono::milliseconds time_limit{0};
  // The largest answer body accepted; a larger one is refused while it
  // arrives, before it is buffered (code 6).
  std::size_t answer_limit = kDefaultAnswerLimit;
  // An attempt in which no byte moves either way for this long ends the
  // exchange (code 4); zero for the client's own limit of a minute. It is
  // also the engine's own time within an attempt's deadline.
  std::chrono::milliseconds stall_limit{0};
  // The slowest an answer under way may arrive, in bytes a second on
  // average after a short grace; an attempt may also take no longer than the
  // stall limit, the grace and all its bytes, request and answer, at this
  // rate. Either ends the exchange (code 4). Zero for the client's own floor
  // of 1 MiB a second.
  std::uint64_t transfer_floor = 0;
};

// The engine client's connection to the local engine server: one request
// Value in, one answer Value out, over HTTP POST with MessagePack bodies. It
// adds the envelope every request carries, retries while the server cannot
// be reached and starts the server once when it is down, as its link
// allows. One exchange at a time: concurrent callers wait on the request
// lock.
class Rest {
 public:
  // `clock` paces the attempts of an exchange and the wait after a server
  // start; the time limit and the stall limit stay on the steady clock.
  explicit Rest(std::int32_t port = kDefaultPort, std::string base_url = kDefaultBaseUrl,
                const WaitClock& clock = WaitClock::steady());
  ~Rest();
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  // Stores the identity sent with every request.
  void set_plugin(std::string plugin_id, std::string plugin_version);

  // One exchange. Writes the envelope ("request_id" when missing,
  // "plugin_id", "plugin_version", "vtr_lib_version") into `request`, which
  // becomes a Dict if it was not one. Raises VTRErr.
  Value send_and_receive(Value& request);
  // The same exchange under `options`: nothing when options.abort
  // abandoned it.
  std::optional<Value> send_and_receive(Value& request, const ExchangeOptions& options);
  // send_and_receive without the answer.
  void send(Value& request);

  // Runs something on the thread that waits for a call; see run_call.
  using OnCaller = std::function<void(const std::function<void()>&)>;
  // Runs `call` on one of the client's exchange threads and returns once it
  // has ended; what it raises is raised here. The calling thread meanwhile
  // asks `abort` at once and then a few times a second; once it says so,
  // the exchanges with an abort hook that `call` makes on this client are
  // abandoned as their own hook would abandon them (that hook is not asked:
  // on that thread only having one counts). What `call` has for the host
  // it runs through the OnCaller it is handed, which hands over to the
  // calling thread and back: it is for the pauses between exchanges, never
  // from inside one. A whole waiting call so costs the host one hand-over a
  // question instead of two for every exchange.
  void run_call(const std::function<void(const OnCaller&)>& call,
                const std::function<bool()>& abort);

  // The identity, as set_plugin left it, read under the request lock, as
  // set_plugin writes it.
  std::string plugin_id() const;
  std::string plugin_version() const;
  const std::string& vtr_lib_version() const { return vtr_lib_version_; }

  // The endpoint and whether a start of the server was attempted.
  EngineLink& link() { return link_; }
  const EngineLink& link() const { return link_; }

  // Set by make_client; a client without it is to be replaced before use.
  bool initialised = false;

  // Sample blocks of the images in answers. A caller that is done with an
  // answer can hand it back through pixels.recycle(), so that the next frame
  // is decoded into the same memory instead of fresh pages.
  PixelPool pixels;

 private:
  struct Attempt;
  Attempt attempt(const std::string& url, const ExchangeOptions& options,
                  std::chrono::steady_clock::time_point deadline);
  // The exchange proper, by the holder of the request lock; nothing when
  // options.abort abandoned it.
  std::optional<Value> exchange_in_turn(Value& request, const ExchangeOptions& options,
                                        std::chrono::steady_clock::time_point deadline);

  // The libcurl handle and both bodies, which keep their capacity from one
  // exchange to the next so that a frame costs no fresh frame-sized
  // allocation. Null when libcurl could not make a handle.
  std::unique_ptr<detail::Connection> curl;
  std::string plugin_id_;
  std::string plugin_version_;
  const std::string vtr_lib_version_ = "4.6";
  EngineLink link_;
  const WaitClock& clock_;
  // False when libcurl's process-wide set-up failed for this client: it then
  // has nothing to give back when it goes.
  const bool holds_curl_global_;
  const std::chrono::milliseconds stall_limit_;
  // Handed over in arrival order, so that calls from several threads
  // interleave exchange by exchange. Held by pointer: the lock is the
  // client's own business, not part of its API.
  const std::unique_ptr<FairMutex> request_lock;
  // Runs the exchanges that have an abort hook; see ExchangeOptions::abort.
  std::unique_ptr<detail::ExchangeRunner> runner_;
};

// A new client, marked initialised; libcurl's process-wide set-up is shared
// by all live clients. Tests point it at another port and pace its retries
// on a clock of their own.
std::unique_ptr<Rest> make_client(std::int32_t port = kDefaultPort,
                                  const WaitClock& clock = WaitClock::steady());

// A fresh random identifier in the layout of a version-4 UUID (36 characters,
// lower-case hex).
std::string make_request_id();

}  // namespace VTR
