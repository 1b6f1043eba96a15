#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "vtr/poll_pacing.h"
#include "vtr/rest.h"
#include "vtr/value.h"

namespace VTR {

// Returns true to abandon a call that waits for its result.
using AbortHook = std::function<bool()>;
// Receives the engine's progress figure for a call that waits.
using ProgressHook = std::function<void(std::int32_t)>;

// How long a queued call is polled before it fails with code 13.
inline constexpr std::int64_t kCallTimeoutSeconds = 30;

// Progress is asked at most this often: every query is an exchange that
// the other frames' exchanges wait behind, and a progress bar shows no more.
inline constexpr std::chrono::milliseconds kProgressQueryEvery{21};

// How long the abort request of an abandoned call may take, the wait for the
// request lock included. A working engine answers it within milliseconds; a
// wedged one must not hold the cancel.
inline constexpr std::chrono::milliseconds kAbortRequestTimeLimit{500};

// The largest answer a call whose result is one image of at most
// width x height can legitimately send: four float samples a pixel (the
// widest image the conversion accepts) and a mebibyte for the rest.
constexpr std::size_t image_answer_limit(std::size_t width, std::size_t height) {
  return width * height * 4 * sizeof(float) + (std::size_t{1} << 20);
}

// Calls `function_name` of the engine-side plug-in with `args` and returns
// its result, polling when the engine queues the call. The abort hook is
// asked between polls and, a few times a second, during every exchange of
// the call; when it says so the call is abandoned: the engine gets an abort
// request and the last poll answer's result (None before the first) is
// returned. Every answer of the call larger than answer_limit is refused.
// Pass args with std::move to keep a frame from being copied. Raises VTRErr.
// A non-zero time_limit bounds the whole call (the waits for the request
// lock, every exchange and every pause between polls) and keeps it from
// starting the server; past it the call fails with code 13.
Value call_plugin(Rest& client, const std::string& function_name, Value args,
                  const AbortHook& abort = {}, const ProgressHook& progress = {},
                  std::int64_t timeout_seconds = kCallTimeoutSeconds,
                  std::size_t answer_limit = kDefaultAnswerLimit,
                  std::chrono::milliseconds time_limit = std::chrono::milliseconds{0});

// Whether the engine-side plug-in offers `function_name`: only a Bool true
// result counts. Raises VTRErr only for transport failures.
// A non-zero time_limit bounds the exchange as ExchangeOptions::time_limit
// does.
bool function_exists(Rest& client, const std::string& function_name,
                     std::chrono::milliseconds time_limit = std::chrono::milliseconds{0});

// Sends a prepared call request (given a "request_id" when it has none) and
// waits for its result, polling at the pace of PollPacing on `clock`.
// Without hooks no progress query and no abort request is ever sent.
Value call_and_wait(Rest& client, Value& request, const AbortHook& abort = {},
                    const ProgressHook& progress = {},
                    std::int64_t timeout_seconds = kCallTimeoutSeconds,
                    std::size_t answer_limit = kDefaultAnswerLimit,
                    const WaitClock& clock = WaitClock::steady(),
                    std::chrono::milliseconds time_limit = std::chrono::milliseconds{0});

// Calls step until it returns false. Between steps, once more whole seconds
// than timeout_seconds have passed on `clock`, raises VTRErr code 13; a
// step in progress is never interrupted. The second step comes no earlier
// than 10 ms after the start.
void wait_until_done(const std::function<bool()>& step, std::int64_t timeout_seconds,
                     const WaitClock& clock = WaitClock::steady());

// What one poll step of a queued call works with.
struct PollState {
  Rest& client;
  std::string id;  // the call's request id
  const AbortHook& abort;
  const ProgressHook& progress;
  Value poll_request;        // reused: all polls of a call share its request id
  Value result_holder;       // the last poll answer
  ExchangeOptions exchange;  // the abort hook and the answer limit of every exchange
  const WaitClock& clock;
  // When progress was last asked for; the call's start before the first query.
  WaitClock::Clock::time_point last_progress_query;
  PollPacing pacing;
  // When the call's time limit runs out, on the steady clock; the largest
  // time point for none.
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
};

// One step of waiting for a queued call: relays progress when it is due,
// pauses until the next poll may go, honours the abort hook, polls once.
// True while the result is not ready.
bool poll_step(PollState& state);

}  // namespace VTR
