/*
 * Sends a request to the engine and, when the engine queues it, polls until a result arrives, the
 * abort hook ends it or time runs out. call_plugin builds the request, and call_and_wait sends it
 * and returns at once if the answer already holds a result. Otherwise wait_until_done repeats
 * poll_step, which shares one PollState across steps. The request id links the polls, progress
 * queries and abort to the first call.
 */
#include "vtr/remote_call.h"

#include <thread>

#include "orvanel/diagnostics/console.h"
#include "orvanel/platform/scope_exit.h"
#include "vtr/error.h"

namespace VTR {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kProgressAfter{21};
constexpr milliseconds kSecondStepAfter{10};

// An answer without a result also counts as not ready, so polling goes on.
bool is_not_ready(const Value& answer) {
  if (answer.kind() != Value::Kind::Dict || !answer.contains("result")) return true;
  return answer.get("result").get_string("result", "") == "no_result_found";
}

void relay_progress(PollState& state) {
  Value query = Value::empty_dict();
  query["method"] = "get_progress";
  query["for_request_id"] = state.id;
  const Value answer = state.client.send_and_receive(query);
  if (answer.has_error()) return;
  const Value& result = answer.get("result");
  if (!result.contains("progress")) return;
  state.progress(static_cast<std::int32_t>(result.get_int("progress", 0)));
}

}  // namespace

// Returns true to be called again. False ends the wait, for an abort as well as for a finished
// result; an engine error leaves by exception instead.
bool poll_step(PollState& state) {
  if (state.progress && Clock::now() - state.progress_start >= kProgressAfter) {
    relay_progress(state);
  }
  if (state.abort && state.abort()) {
    orvanel::diagnostics::vtr_console_line("Abort for request " + state.id);
    Value abort_request = Value::empty_dict();
    abort_request["method"] = "abort_request";
    abort_request["request_id"] = state.id;
    state.client.send(abort_request);
    return false;
  }
  state.result_holder = state.client.send_and_receive(state.poll_request);
  const std::string error = state.result_holder.error();
  if (!error.empty()) throw VTRErr(ExceptionInPlugin, error, "While getting the result");
  return is_not_ready(state.result_holder);
}

void wait_until_done(const std::function<bool()>& step, std::int64_t timeout_seconds) {
  const Clock::time_point start = Clock::now();
  if (!step()) return;
  while (true) {
    const auto passed = Clock::now() - start;
    // Whole seconds are compared, so with a limit of 5 a wait of 5.9 seconds counts as 5 and goes
    // on; it raises from 6. The check runs only between steps, so a step in progress is not cut
    // short.
    if (std::chrono::duration_cast<std::chrono::seconds>(passed).count() > timeout_seconds) {
      throw VTRErr(TimeoutExceeded, std::to_string(timeout_seconds) + " seconds");
    }
    const auto passed_ms = std::chrono::duration_cast<milliseconds>(passed);
    // Only the early part of the wait is paced: a first step of 3 ms is followed by a 7 ms pause,
    // and from 10 ms on steps follow each other directly.
    if (passed_ms < kSecondStepAfter) std::this_thread::sleep_for(kSecondStepAfter - passed_ms);
    if (!step()) return;
  }
}

Value call_and_wait(Rest& client, Value& request, const AbortHook& abort,
                    const ProgressHook& progress, std::int64_t timeout_seconds) {
  std::string id;
  // An id supplied by the caller is kept; a new one is written into the caller's own request.
  if (request.kind() == Value::Kind::Dict && request.contains("request_id")) {
    id = request.get_string("request_id", "");
  } else {
    id = make_request_id();
    request["request_id"] = id;
  }

  Value answer = client.send_and_receive(request);
  const std::string error = answer.error();
  if (!error.empty()) throw VTRErr(ExceptionInPlugin, error, "While doing the initial call");
  if (answer.contains("result")) return std::move(answer["result"]);
  if (!answer.contains("status") || answer.get("status").as_string("") != "queued") {
    throw VTRErr(UnknownError, "Failed to send message");
  }

  PollState state{client, id, abort, progress, Value::empty_dict(), Value(), Clock::now()};
  state.poll_request["method"] = "get_result";
  state.poll_request["for_request_id"] = id;
  wait_until_done([&state] { return poll_step(state); }, timeout_seconds);
  return state.result_holder.get("result");
}

Value call_plugin(Rest& client, const std::string& function_name, Value args,
                  const AbortHook& abort, const ProgressHook& progress,
                  std::int64_t timeout_seconds) {
  // Declared before recycle, and so destroyed after it: the request still exists when its blocks
  // are handed over.
  Value request = Value::empty_dict();
  request["method"] = "call_plugin";
  request["method_version"] = 1;
  request["function_name"] = function_name;
  request["args"] = std::move(args);
  // Hands the frame's sample blocks to the client's pool once the call is
  // over, so that the next answer is decoded into them instead of fresh pages.
  const orvanel::ScopeExit recycle{[&] {
    try {
      client.pixels.recycle(std::move(request));
    } catch (...) {
      // Out of memory: the blocks are simply freed.
    }
  }};
  return call_and_wait(client, request, abort, progress, timeout_seconds);
}

bool function_exists(Rest& client, const std::string& function_name) {
  Value request = Value::empty_dict();
  request["method"] = "function_exists";
  request["method_version"] = 1;
  request["function_name"] = function_name;
  const Value answer = client.send_and_receive(request);
  // An error answer reads as false too, so callers cannot tell it from a missing function.
  if (answer.has_error() || !answer.contains("result")) return false;
  return answer.get("result").as_bool(false);
}

}  // namespace VTR
