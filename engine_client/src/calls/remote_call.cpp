#include "vtr/remote_call.h"

#include <optional>
#include <utility>

#include "orvanel/diagnostics/console.h"
#include "orvanel/platform/scope_exit.h"
#include "vtr/error.h"

namespace VTR {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSecondStepAfter{10};
// The abort hook is asked right after every pause between polls: no pause
// may keep a cancel waiting longer than this.
constexpr milliseconds kCancelCheckWhilePausing{10};
static_assert(PollPacing::kLongestSpacing <= kCancelCheckWhilePausing);

// The end of a call limited to `limit`; the largest time point for none.
Clock::time_point call_end(milliseconds limit) {
  return limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
}

// Gives the next exchange what is left of the call's time; raises code 13
// once nothing is.
void limit_to_call(ExchangeOptions& exchange, Clock::time_point end) {
  if (end == Clock::time_point::max()) return;
  const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
  if (left.count() <= 0) throw VTRErr(TimeoutExceeded, "The call's time limit has passed");
  exchange.time_limit = left;
}

bool is_not_ready(const Value& answer) {
  if (answer.kind() != Value::Kind::Dict || !answer.contains("result")) return true;
  return answer.get("result").get_string("result", "") == "no_result_found";
}

// Tells the engine that a call is abandoned. The request gets a short time
// limit of its own and no abort hook, so a wedged engine cannot hold the
// cancel while a working one still hears it; whether it arrives does not
// change how the call ends.
void send_abort_request(Rest& client, const std::string& id) {
  orvanel::diagnostics::vtr_console_line("Abort for request " + id);
  Value abort_request = Value::empty_dict();
  abort_request["method"] = "abort_request";
  abort_request["request_id"] = id;
  ExchangeOptions options;
  options.time_limit = kAbortRequestTimeLimit;
  try {
    client.send_and_receive(abort_request, options);
  } catch (const VTRErr& e) {
    orvanel::diagnostics::vtr_console_line("Abort request not delivered: " + e.message);
  }
}

bool abandon(PollState& state) {
  send_abort_request(state.client, state.id);
  return false;
}

// False when the abort hook abandoned the query.
bool relay_progress(PollState& state) {
  Value query = Value::empty_dict();
  query["method"] = "get_progress";
  query["for_request_id"] = state.id;
  limit_to_call(state.exchange, state.end);
  const std::optional<Value> answer = state.client.send_and_receive(query, state.exchange);
  if (!answer) return false;
  if (answer->has_error()) return true;
  const Value& result = answer->get("result");
  if (!result.contains("progress")) return true;
  state.progress(static_cast<std::int32_t>(result.get_int("progress", 0)));
  return true;
}

}  // namespace

bool poll_step(PollState& state) {
  const WaitClock& clock = state.clock;
  if (state.progress && clock.now() - state.last_progress_query >= kProgressQueryEvery) {
    state.last_progress_query = clock.now();
    if (!relay_progress(state)) return abandon(state);
  }
  const Clock::duration pause = state.pacing.next_poll() - clock.now();
  if (pause > Clock::duration::zero()) clock.sleep_for(pause);
  if (state.abort && state.abort()) return abandon(state);
  limit_to_call(state.exchange, state.end);
  const Clock::time_point started = clock.now();
  std::optional<Value> answer = state.client.send_and_receive(state.poll_request, state.exchange);
  if (!answer) return abandon(state);
  state.result_holder = std::move(*answer);
  const std::string error = state.result_holder.error();
  if (!error.empty()) throw VTRErr(ExceptionInPlugin, error, "While getting the result");
  if (!is_not_ready(state.result_holder)) return false;
  state.pacing.not_ready(started);
  return true;
}

void wait_until_done(const std::function<bool()>& step, std::int64_t timeout_seconds,
                     const WaitClock& clock) {
  const Clock::time_point start = clock.now();
  if (!step()) return;
  while (true) {
    const auto passed = clock.now() - start;
    if (std::chrono::duration_cast<std::chrono::seconds>(passed).count() > timeout_seconds) {
      throw VTRErr(TimeoutExceeded, std::to_string(timeout_seconds) + " seconds");
    }
    const auto passed_ms = std::chrono::duration_cast<milliseconds>(passed);
    if (passed_ms < kSecondStepAfter) clock.sleep_for(kSecondStepAfter - passed_ms);
    if (!step()) return;
  }
}

namespace {

// call_and_wait on whichever thread it is called: the hooks are asked where
// they are called.
Value wait_for_call(Rest& client, Value& request, const AbortHook& abort,
                    const ProgressHook& progress, std::int64_t timeout_seconds,
                    std::size_t answer_limit, const WaitClock& clock, milliseconds time_limit) {
  const Clock::time_point end = call_end(time_limit);
  std::string id;
  if (request.kind() == Value::Kind::Dict && request.contains("request_id")) {
    id = request.get_string("request_id", "");
  } else {
    id = make_request_id();
    request["request_id"] = id;
  }

  ExchangeOptions exchange;
  exchange.abort = abort;
  exchange.answer_limit = answer_limit;
  limit_to_call(exchange, end);
  std::optional<Value> sent = client.send_and_receive(request, exchange);
  if (!sent) {
    send_abort_request(client, id);
    return Value();
  }
  Value& answer = *sent;
  const std::string error = answer.error();
  if (!error.empty()) throw VTRErr(ExceptionInPlugin, error, "While doing the initial call");
  if (answer.contains("result")) return std::move(answer["result"]);
  if (!answer.contains("status") || answer.get("status").as_string("") != "queued") {
    throw VTRErr(UnknownError, "Failed to send message");
  }

  PollState state{.client = client,
                  .id = id,
                  .abort = abort,
                  .progress = progress,
                  .poll_request = Value::empty_dict(),
                  .result_holder = Value(),
                  .exchange = std::move(exchange),
                  .clock = clock,
                  .last_progress_query = clock.now(),
                  .pacing = PollPacing{clock.now()},
                  .end = end};
  state.poll_request["method"] = "get_result";
  state.poll_request["for_request_id"] = id;
  wait_until_done([&state] { return poll_step(state); }, timeout_seconds, clock);
  // Moved out, not copied: the caller gets the very samples the answer was
  // decoded into and can hand them back to the client's pool.
  if (state.result_holder.kind() != Value::Kind::Dict) return Value();
  Value::Dict& holder = state.result_holder.dict();
  const auto result = holder.find("result");
  return result == holder.end() ? Value() : std::move(result->second);
}

}  // namespace

Value call_and_wait(Rest& client, Value& request, const AbortHook& abort,
                    const ProgressHook& progress, std::int64_t timeout_seconds,
                    std::size_t answer_limit, const WaitClock& clock, milliseconds time_limit) {
  if (!abort && !progress) {
    // Nothing to ask the host: every exchange runs right here.
    return wait_for_call(client, request, abort, progress, timeout_seconds, answer_limit, clock,
                         time_limit);
  }
  // The whole call runs on an exchange thread, which hands back to this one
  // only to ask the hooks: once a poll, the progress figure that came since
  // the last one delivered first, in the order the call met them.
  Value result;
  client.run_call(
      [&](const Rest::OnCaller& on_caller) {
        std::optional<std::int32_t> figure;
        const ProgressHook relay = [&](std::int32_t p) {
          if (!abort) {
            on_caller([&] { progress(p); });
          } else {
            figure = p;
          }
        };
        const AbortHook ask_abort = [&] {
          bool aborted = false;
          on_caller([&] {
            if (figure) progress(*std::exchange(figure, std::nullopt));
            aborted = abort();
          });
          return aborted;
        };
        result = wait_for_call(client, request, abort ? ask_abort : AbortHook{},
                               progress ? relay : ProgressHook{}, timeout_seconds, answer_limit,
                               clock, time_limit);
      },
      abort);
  return result;
}

Value call_plugin(Rest& client, const std::string& function_name, Value args,
                  const AbortHook& abort, const ProgressHook& progress,
                  std::int64_t timeout_seconds, std::size_t answer_limit, milliseconds time_limit) {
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
  return call_and_wait(client, request, abort, progress, timeout_seconds, answer_limit,
                       WaitClock::steady(), time_limit);
}

bool function_exists(Rest& client, const std::string& function_name, milliseconds time_limit) {
  Value request = Value::empty_dict();
  request["method"] = "function_exists";
  request["method_version"] = 1;
  request["function_name"] = function_name;
  ExchangeOptions options;
  options.time_limit = time_limit;
  const Value answer = *client.send_and_receive(request, options);
  if (answer.has_error() || !answer.contains("result")) return false;
  return answer.get("result").as_bool(false);
}

}  // namespace VTR
