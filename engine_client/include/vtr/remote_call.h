#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "vtr/rest.h"
#include "vtr/value.h"

namespace VTR {

// Returns true to abandon a call that waits for its result.
using AbortHook = std::function<bool()>;
// Receives the engine's progress figure for a call that waits.
using ProgressHook = std::function<void(std::int32_t)>;

// How long a queued call is polled before it fails with code 13.
inline constexpr std::int64_t kCallTimeoutSeconds = 30;

// Calls `function_name` of the engine-side plug-in with `args` and returns
// its result, polling when the engine queues the call. Pass args with
// std::move to keep a frame from being copied. Raises VTRErr.
Value call_plugin(Rest& client, const std::string& function_name, Value args,
                  const AbortHook& abort = {}, const ProgressHook& progress = {},
                  std::int64_t timeout_seconds = kCallTimeoutSeconds);

// Whether the engine-side plug-in offers `function_name`: only a Bool true
// result counts. Raises VTRErr only for transport failures.
bool function_exists(Rest& client, const std::string& function_name);

// Sends a prepared call request (given a "request_id" when it has none) and
// waits for its result. Without hooks no progress query and no abort
// request is ever sent.
Value call_and_wait(Rest& client, Value& request, const AbortHook& abort = {},
                    const ProgressHook& progress = {},
                    std::int64_t timeout_seconds = kCallTimeoutSeconds);

// Calls step until it returns false. Between steps, once more whole seconds
// than timeout_seconds have passed, raises VTRErr code 13; a step in
// progress is never interrupted. The second step comes no earlier than
// 10 ms after the start.
void wait_until_done(const std::function<bool()>& step, std::int64_t timeout_seconds);

// What one poll step of a queued call works with.
struct PollState {
  Rest& client;
  std::string id;  // the call's request id
  const AbortHook& abort;
  const ProgressHook& progress;
  Value poll_request;   // reused: all polls of a call share its request id
  Value result_holder;  // the last poll answer
  std::chrono::steady_clock::time_point progress_start;
};

// One step of waiting for a queued call: relays progress, honours the abort
// hook, polls once. True while the result is not ready.
bool poll_step(PollState& state);

}  // namespace VTR
