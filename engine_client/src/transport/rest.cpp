#include "vtr/rest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "connection.h"
#include "curl_global.h"
#include "exchange_runner.h"
#include "orvanel/diagnostics/console.h"
#include "orvanel/platform/huge_pages.h"
#include "orvanel/platform/scope_exit.h"
#include "stall_limit.h"
#include "transfer_pace.h"
#include "vtr/error.h"
#include "vtr/fair_mutex.h"
#include "vtr/repr.h"
#include "vtr/wire.h"

namespace VTR {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxAttempts = 25;
constexpr milliseconds kAttemptSpacing{150};
constexpr milliseconds kGiveUpAfter{10000};
constexpr milliseconds kWaitAfterStart{3000};
// How often the abort hook is asked while an exchange waits or transfers.
constexpr milliseconds kAbortCheckEvery{200};
// A frame is megabytes each way; libcurl's 16 KiB / 64 KiB defaults cost a
// callback and a system call per few kilobytes.
constexpr long kTransferBufferBytes = 1L << 20;
// What the status lines, headers, interim (1xx) answers and trailers of one
// attempt may take together: a working engine sends a few hundred bytes.
constexpr std::uint64_t kAnswerHeadersLimit = std::uint64_t{1} << 20;
// The largest announced answer that gets its room before it arrives.
constexpr curl_off_t kReserveAnswerAtMost = curl_off_t{1} << 30;

// When an exchange under `options` must be over; the largest time point for
// none.
Clock::time_point options_deadline(const ExchangeOptions& options) {
  return options.time_limit.count() > 0 ? Clock::now() + options.time_limit
                                        : Clock::time_point::max();
}

long whole_ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

// What one transfer watches for. Exceptions may not cross libcurl: they are
// kept and raised again once the transfer has stopped.
struct TransferWatch {
  enum class Stop { none, aborted, stalled, too_slow, past_deadline, too_large, headers_too_large };

  TransferWatch(CURL* h, std::string& answer, const ExchangeOptions& options,
                std::size_t request_bytes, detail::TransferPace::Limits limits)
      : handle(h),
        body(&answer),
        answer_limit(options.answer_limit),
        abort(&options.abort),
        pace(Clock::now(), request_bytes, limits) {}

  CURL* handle;
  std::string* body;
  std::size_t answer_limit;
  const std::function<bool()>* abort;
  detail::TransferPace pace;
  std::uint64_t header_bytes = 0;
  Stop stop = Stop::none;
  std::exception_ptr failure;
};

bool answer_is_ok(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status == 200;
}

std::size_t append_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* watch = static_cast<TransferWatch*>(user);
  const std::size_t n = size * count;
  try {
    // The body of any other status is discarded with its attempt: it is
    // never kept.
    if (!answer_is_ok(watch->handle)) return n;
    curl_off_t announced = -1;
    curl_easy_getinfo(watch->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (watch->body->size() + n > watch->answer_limit ||
        (announced > 0 && static_cast<std::uint64_t>(announced) > watch->answer_limit)) {
      watch->stop = TransferWatch::Stop::too_large;
      return 0;  // makes libcurl abort the transfer
    }
    // The announced size is known at the first piece: room for all of it
    // at once, on huge pages where the system has them, instead of a string
    // that grows by doubling through fresh pages. Only for sizes a frame can
    // have: an answer that announces more grows as it arrives.
    if (watch->body->empty() && announced > 0 && announced <= kReserveAnswerAtMost &&
        watch->body->capacity() < static_cast<std::size_t>(announced)) {
      watch->body->reserve(static_cast<std::size_t>(announced));
      orvanel::platform::advise_huge_pages(watch->body->data(),
                                           static_cast<std::size_t>(announced));
    }
    watch->body->append(data, n);
    return n;
  } catch (...) {
    watch->failure = std::current_exception();
    return 0;
  }
}

// About how many bytes the value takes encoded: exact for the large parts
// (bins, float arrays, strings), a small allowance for everything else.
std::size_t encoded_size_hint(const Value& value) {
  constexpr std::size_t kHeader = 16;
  switch (value.kind()) {
    case Value::Kind::Bytes:
      return kHeader + value.bytes().size();
    case Value::Kind::FloatArray:
      return kHeader + value.floats().size() * sizeof(float);
    case Value::Kind::List: {
      std::size_t size = kHeader;
      for (const Value& item : value.list()) size += encoded_size_hint(item);
      return size;
    }
    case Value::Kind::Dict: {
      std::size_t size = kHeader;
      for (const auto& [key, item] : value.dict())
        size += kHeader + key.size() + encoded_size_hint(item);
      return size;
    }
    case Value::Kind::String:
      return kHeader + value.text().size();
    default:
      return kHeader;
  }
}

// The answer's headers count as bytes that moved: libcurl's progress
// counts only the body. libcurl hands interim answers and chunked trailers
// here too, and keeps every line for its own header lookups: past the bound
// the transfer ends, before that memory and the deadline grow without end.
std::size_t count_header(char*, std::size_t size, std::size_t count, void* user) {
  auto* watch = static_cast<TransferWatch*>(user);
  watch->header_bytes += size * count;
  if (watch->header_bytes > kAnswerHeadersLimit) {
    watch->stop = TransferWatch::Stop::headers_too_large;
    return 0;  // makes libcurl abort the transfer
  }
  return size * count;
}

// libcurl's progress callback: a non-zero return stops the transfer.
int watch_transfer(void* user, curl_off_t announced, curl_off_t received, curl_off_t,
                   curl_off_t sent) {
  auto* watch = static_cast<TransferWatch*>(user);
  using Verdict = detail::TransferPace::Verdict;
  switch (watch->pace.observe(Clock::now(), static_cast<std::uint64_t>(sent),
                              watch->header_bytes + static_cast<std::uint64_t>(received),
                              announced > 0 ? announced : -1)) {
    case Verdict::stalled:
      watch->stop = TransferWatch::Stop::stalled;
      return 1;
    case Verdict::too_slow:
      watch->stop = TransferWatch::Stop::too_slow;
      return 1;
    case Verdict::past_deadline:
      watch->stop = TransferWatch::Stop::past_deadline;
      return 1;
    case Verdict::moving:
      break;
  }
  if (*watch->abort) {
    try {
      if ((*watch->abort)()) {
        watch->stop = TransferWatch::Stop::aborted;
        return 1;
      }
    } catch (...) {
      watch->failure = std::current_exception();
      return 1;
    }
  }
  return 0;
}

// Sleeps for `pause` on `clock`, cut short at `deadline` on the steady clock
// (the time limit bounds real waits: the request lock, libcurl's), asking
// `abort` every kAbortCheckEvery. False when abort said so.
bool pause_unless_aborted(const WaitClock& clock, milliseconds pause, Clock::time_point deadline,
                          const std::function<bool()>& abort) {
  const Clock::time_point end = clock.now() + pause;
  while (true) {
    if (abort && abort()) return false;
    const Clock::time_point now = clock.now();
    if (now >= end) return true;
    Clock::duration left = end - now;
    if (deadline != Clock::time_point::max()) {
      const Clock::time_point real_now = Clock::now();
      if (real_now >= deadline) return true;
      left = std::min<Clock::duration>(left, deadline - real_now);
    }
    clock.sleep_for(abort ? std::min<Clock::duration>(left, kAbortCheckEvery) : left);
  }
}

std::string limit_text(milliseconds limit) {
  return std::to_string(limit.count()) + " ms";
}

// Sets up the reset handle for one attempt that posts `request` to `url`
// under `watch`.
void set_up_attempt(CURL* h, curl_slist* headers, const msgpack::sbuffer& request,
                    const std::string& url, TransferWatch& watch, Clock::time_point deadline) {
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The engine is on this machine: a proxy named in the environment
  // (http_proxy, ALL_PROXY) would otherwise carry every frame, or fail it.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // libcurl otherwise swaps the process's SIGPIPE handling out and back in
  // around every transfer: two system calls each way for every poll. It
  // writes to its sockets in a way that raises no SIGPIPE wherever the
  // system offers one (MSG_NOSIGNAL, SO_NOSIGPIPE; Windows has no signal),
  // and whatever handling the process set stays as it is.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_answer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &watch);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &count_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &watch);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &watch_transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes);
  if (deadline != Clock::time_point::max()) {
    const auto left =
        std::max<long long>(1, std::chrono::ceil<milliseconds>(deadline - Clock::now()).count());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }
}

// What stopped the transfer from the watch's side: the error it raises, or
// true when the abort hook stopped it; false when nothing did.
bool stopped_by_watch(const TransferWatch& watch, const ExchangeOptions& options) {
  if (watch.failure) std::rethrow_exception(watch.failure);
  switch (watch.stop) {
    case TransferWatch::Stop::aborted:
      return true;
    case TransferWatch::Stop::stalled:
      orvanel::diagnostics::vtr_console_line("No byte from the server for " +
                                             limit_text(watch.pace.limits().stall) + ", giving up");
      throw VTRErr(ConnectionFailed, "Server stopped answering.");
    case TransferWatch::Stop::too_slow:
      orvanel::diagnostics::vtr_console_line("Answer slower than " +
                                             std::to_string(watch.pace.limits().floor) +
                                             " bytes a second, giving up");
      throw VTRErr(ConnectionFailed, "Server answers too slowly.");
    case TransferWatch::Stop::past_deadline:
      orvanel::diagnostics::vtr_console_line(
          "Exchange of " + std::to_string(watch.pace.bytes_allowed()) + " bytes not done in " +
          limit_text(std::chrono::ceil<milliseconds>(watch.pace.time_allowed())) + ", giving up");
      throw VTRErr(ConnectionFailed, "Server answers too slowly.");
    case TransferWatch::Stop::too_large:
      orvanel::diagnostics::vtr_console_line("Answer refused: larger than " +
                                             std::to_string(options.answer_limit) + " bytes");
      throw VTRErr(ErrorDecodingMessage,
                   "Answer larger than " + std::to_string(options.answer_limit) + " bytes");
    case TransferWatch::Stop::headers_too_large:
      orvanel::diagnostics::vtr_console_line(
          "Answer refused: headers, interim answers and trailers over " +
          std::to_string(kAnswerHeadersLimit) + " bytes");
      throw VTRErr(ConnectionFailed,
                   "Answer headers larger than " + std::to_string(kAnswerHeadersLimit) + " bytes");
    case TransferWatch::Stop::none:
      break;
  }
  return false;
}

// Waits for the turn on `lock`, asking `give_up` every kAbortCheckEvery.
// False when give_up said so; raises code 4 once `deadline` has passed.
bool take_turn(FairMutex& lock, Clock::time_point deadline, const std::function<bool()>& give_up) {
  switch (lock.lock_until(deadline, give_up, kAbortCheckEvery)) {
    case FairMutex::Wait::locked:
      return true;
    case FairMutex::Wait::gave_up:
      return false;
    case FairMutex::Wait::timed_out:
      break;
  }
  throw VTRErr(ConnectionFailed, "Could not reach server.");
}

// The call that an exchange thread runs for a client (see Rest::run_call):
// the exchanges it makes on that client run where they are made, abandoned
// by the flag its caller sets.
struct CallInTurn {
  const Rest* client;
  const std::atomic<bool>* cancelled;
  const std::exception_ptr* hook_failure;  // set before cancelled
};
thread_local const CallInTurn* t_call = nullptr;

}  // namespace

// How one attempt ended.
struct Rest::Attempt {
  enum class End { answered, failed, aborted };
  End end;
  std::string failure;       // the failure's text when failed
  bool out_of_time = false;  // failed because the exchange's time limit ran out
};

Rest::Rest(std::int32_t port, std::string base_url, const WaitClock& clock)
    : link_(port, std::move(base_url)),
      clock_(clock),
      holds_curl_global_(detail::acquire_curl_global()),
      stall_limit_(detail::stall_limit()),
      request_lock(std::make_unique<FairMutex>()),
      runner_(std::make_unique<detail::ExchangeRunner>()) {
  curl = detail::Connection::create();
  if (!curl) orvanel::diagnostics::console_line("CANT INIT CURL");
}

Rest::~Rest() {
  runner_.reset();
  curl.reset();
  if (holds_curl_global_) detail::release_curl_global();
}

void Rest::set_plugin(std::string id, std::string version) {
  std::lock_guard lock(*request_lock);
  plugin_id_ = std::move(id);
  plugin_version_ = std::move(version);
}

std::string Rest::plugin_id() const {
  std::lock_guard lock(*request_lock);
  return plugin_id_;
}

std::string Rest::plugin_version() const {
  std::lock_guard lock(*request_lock);
  return plugin_version_;
}

Rest::Attempt Rest::attempt(const std::string& url, const ExchangeOptions& options,
                            Clock::time_point deadline) {
  CURL* h = curl->handle();
  curl_easy_reset(h);
  curl->answer_body.clear();
  TransferWatch watch(h, curl->answer_body, options, curl->request_body.size(),
                      {options.stall_limit.count() > 0 ? options.stall_limit : stall_limit_,
                       options.transfer_floor > 0 ? options.transfer_floor : detail::kTransferFloor,
                       options.answer_limit + kAnswerHeadersLimit});
  set_up_attempt(h, curl->headers(), curl->request_body, url, watch, deadline);

  bool answered = false;
  const orvanel::ScopeExit release_unless_answered{[&] {
    if (answered) return;
    curl->release_answer_body();
    curl->close_connection();
  }};
  const CURLcode rc = curl->perform(kAbortCheckEvery);
  if (stopped_by_watch(watch, options)) return {Attempt::End::aborted, {}};
  if (rc != CURLE_OK) {
    const std::string text = std::string("CURL Error: ") + curl_easy_strerror(rc);
    orvanel::diagnostics::vtr_console_line(text);
    return {Attempt::End::failed, text,
            rc == CURLE_OPERATION_TIMEDOUT && deadline != Clock::time_point::max()};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200)
    return {Attempt::End::failed, "CURL HTTP Code Error: " + std::to_string(status)};
  answered = true;
  if (curl->bytes_left_unread()) curl->close_connection();
  return {Attempt::End::answered, {}};
}

Value Rest::send_and_receive(Value& request) {
  return *send_and_receive(request, ExchangeOptions{});
}

std::optional<Value> Rest::send_and_receive(Value& request, const ExchangeOptions& caller) {
  // An exception from the caller's own hook is the caller's, not a transport
  // failure: it is kept, the exchange is abandoned, and it leaves unchanged.
  std::exception_ptr hook_failure;
  const auto ask_caller = [&hook_failure, &caller] {
    try {
      return caller.abort();
    } catch (...) {
      hook_failure = std::current_exception();
      return true;
    }
  };
  const auto abandoned = [&hook_failure]() -> std::optional<Value> {
    if (hook_failure) std::rethrow_exception(hook_failure);
    return std::nullopt;
  };
  const Clock::time_point deadline = options_deadline(caller);

  if (!caller.abort) {
    if (request_lock->lock_until(deadline, {}, kAbortCheckEvery) == FairMutex::Wait::timed_out) {
      throw VTRErr(ConnectionFailed, "Could not reach server.");
    }
    std::lock_guard lock(*request_lock, std::adopt_lock);
    return exchange_in_turn(request, caller, deadline);
  }

  if (t_call != nullptr && t_call->client == this) {
    // Already on an exchange thread: the caller's thread asks the hook and
    // this exchange sees only its flag.
    const std::atomic<bool>& flag = *t_call->cancelled;
    ExchangeOptions in_turn = caller;
    in_turn.abort = [&flag] { return flag.load(); };
    const auto abandoned_in_call = []() -> std::optional<Value> {
      if (*t_call->hook_failure) std::rethrow_exception(*t_call->hook_failure);
      return std::nullopt;
    };
    if (!take_turn(*request_lock, deadline, in_turn.abort)) return abandoned_in_call();
    std::lock_guard lock(*request_lock, std::adopt_lock);
    std::optional<Value> answer = exchange_in_turn(request, in_turn, deadline);
    if (!answer) return abandoned_in_call();
    return answer;
  }

  // The hook calls back into the host. It is asked here, on the caller's
  // thread, and never while this client's request lock is held by anyone on
  // its behalf: the exchange itself runs on the runner's thread and sees
  // only a flag.
  std::atomic<bool> cancelled{false};
  ExchangeOptions in_turn = caller;
  in_turn.abort = [&cancelled] { return cancelled.load(); };
  std::optional<Value> answer;
  std::exception_ptr failure;
  if (!take_turn(*request_lock, deadline, ask_caller)) return abandoned();
  try {
    runner_->run(
        [&](detail::ExchangeRunner::Caller&) {
          std::lock_guard lock(*request_lock, std::adopt_lock);
          try {
            answer = exchange_in_turn(request, in_turn, deadline);
          } catch (...) {
            failure = std::current_exception();
          }
        },
        [&] {
          if (!cancelled.load() && ask_caller()) cancelled.store(true);
        },
        kAbortCheckEvery);
  } catch (const std::exception& e) {
    // No thread or no memory: the exchange was never handed over, and its
    // turn is given up here.
    request_lock->unlock();
    throw VTRErr(ConnectionFailed, "The exchange could not be started", e.what());
  }
  if (failure) std::rethrow_exception(failure);
  if (!answer) return abandoned();
  return answer;
}

void Rest::run_call(const std::function<void(const OnCaller&)>& call,
                    const std::function<bool()>& abort) {
  std::atomic<bool> cancelled{false};
  std::exception_ptr hook_failure;
  std::exception_ptr failure;
  const CallInTurn context{this, &cancelled, &hook_failure};
  try {
    runner_->run(
        [&](detail::ExchangeRunner::Caller& caller) {
          t_call = &context;
          try {
            call([&caller](const std::function<void()>& request) { caller.ask(request); });
          } catch (...) {
            failure = std::current_exception();
          }
          t_call = nullptr;
        },
        [&] {
          if (!abort || cancelled.load()) return;
          try {
            if (abort()) cancelled.store(true);
          } catch (...) {
            hook_failure = std::current_exception();
            cancelled.store(true);
          }
        },
        kAbortCheckEvery);
  } catch (const std::exception& e) {
    throw VTRErr(ConnectionFailed, "The exchange could not be started", e.what());
  }
  if (failure) std::rethrow_exception(failure);
}

std::optional<Value> Rest::exchange_in_turn(Value& request, const ExchangeOptions& options,
                                            Clock::time_point deadline) {
  const bool limited = options.time_limit.count() > 0;
  if (request.kind() != Value::Kind::Dict || !request.contains("request_id")) {
    request["request_id"] = make_request_id();
  }
  if (plugin_id_.empty()) throw VTRErr(ParameterNotFound, "No Plugin ID");
  request["plugin_id"] = plugin_id_;
  request["plugin_version"] = plugin_version_;
  request["vtr_lib_version"] = vtr_lib_version_;

  bool answered = false;
  try {
    // Without a handle nothing can be sent; the request still goes through
    // encoding, so that a value that cannot be sent fails the same way.
    msgpack::sbuffer unsent;
    if (curl) curl->reserve_request_body(encoded_size_hint(request));
    msgpack::sbuffer& body = curl ? curl->request_body : unsent;
    body.clear();
    encode_value(request, body);

    const Clock::time_point t0 = clock_.now();
    const std::string url = link_.api_url();
    // The link's record may be cleared by a Reconnect press while this
    // exchange retries; this one keeps it to one start all the same.
    bool started_here = false;
    for (int attempts = 0; curl && attempts < kMaxAttempts && Clock::now() < deadline;) {
      const Clock::time_point ta = clock_.now();
      const Attempt outcome = attempt(url, options, deadline);
      if (outcome.end == Attempt::End::aborted) return std::nullopt;
      if (outcome.end == Attempt::End::answered) {
        link_.answered();
        answered = true;
        break;
      }
      if (!link_.start_attempted() && !started_here && !limited) {
        orvanel::diagnostics::vtr_console_line("Cannot connect to VTR... trying to start it (" +
                                               outcome.failure + ")");
        link_.start_server();
        started_here = true;
        if (!pause_unless_aborted(clock_, kWaitAfterStart, deadline, options.abort)) {
          return std::nullopt;
        }
      } else {
        orvanel::diagnostics::vtr_console_line("Cannot connect to VTR... (" + outcome.failure +
                                               ")");
      }
      if (outcome.out_of_time) break;
      const Clock::time_point now = clock_.now();
      if (now - ta < kAttemptSpacing &&
          !pause_unless_aborted(clock_, kAttemptSpacing - milliseconds(whole_ms(now - ta)),
                                deadline, options.abort)) {
        return std::nullopt;
      }
      attempts = whole_ms(now - t0) > kGiveUpAfter.count() ? kMaxAttempts : attempts + 1;
    }
  } catch (const VTRErr&) {
    throw;
  } catch (const std::exception& e) {
    throw VTRErr(ConnectionFailed, "Exception in Rest::send_and_receive", e.what());
  } catch (...) {
    throw VTRErr(ConnectionFailed, "General Exception in Rest::send_and_receive");
  }
  if (!answered) throw VTRErr(ConnectionFailed, "Could not reach server.");

  Value answer;
  try {
    answer = decode_body(curl->answer_body.data(), curl->answer_body.size(), &pixels);
  } catch (const TooManyElements& e) {
    curl->release_answer_body();
    curl->close_connection();
    orvanel::diagnostics::vtr_console_line("Answer refused: more than " +
                                           std::to_string(e.budget()) + " elements");
    throw VTRErr(ErrorDecodingMessage, e.what());
  } catch (const std::exception& e) {
    curl->release_answer_body();
    curl->close_connection();
    throw VTRErr(ErrorDecodingMessage, e.what());
  }
  // The engine need not name the request an answer is for; where it does,
  // it must be this one, or the connection is out of step.
  if (answer.kind() == Value::Kind::Dict && answer.contains("request_id") &&
      !(answer.get("request_id") == request.get("request_id"))) {
    curl->close_connection();
    const std::string named = repr(answer.get("request_id"));
    const std::string own = repr(request.get("request_id"));
    orvanel::diagnostics::vtr_console_line("Answer refused: it names request " + named + ", not " +
                                           own);
    throw VTRErr(ErrorDecodingMessage, "Answer for request " + named + ", not " + own);
  }
  return answer;
}

void Rest::send(Value& request) {
  send_and_receive(request);
}

std::unique_ptr<Rest> make_client(std::int32_t port, const WaitClock& clock) {
  auto client = std::make_unique<Rest>(port, kDefaultBaseUrl, clock);
  client->initialised = true;
  return client;
}

}  // namespace VTR
