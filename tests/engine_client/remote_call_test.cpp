/*
 * Runs plugin calls against a test engine in the same process and checks both what the caller gets
 * and which requests the engine recorded. A test first queues or fixes the engine's answers by
 * method name, then makes the call: the first answer either carries the result or says "queued",
 * after which the client polls with get_result, and may ask get_progress or send abort_request
 * when hooks are given. The engine's record is not cleared within a test, so tests that loop over
 * cases compare counts from before and after a call. Some time limits are measured on the real
 * clock, mostly as lower bounds or with generous slack.
 */
#include "vtr/remote_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvanel/testing/stdout_capture.h"
#include "orvanel/testing/test_engine.h"
#include "vtr/error.h"
#include "vtr/image.h"
#include "wire_helpers.h"

namespace VTR {
namespace {

using namespace orvanel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The nested form matters: the outer "result" must be a dict whose own "result" is this text. The
// same text directly under the outer "result" counts as a finished result.
const Value not_ready = dict({{"result", dict({{"result", "no_result_found"}})}});

// Answers by the request's "method": scripted answers first, then the
// method's standing answer.
class MethodEngine {
 public:
  // The responder keeps a pointer to this object, so the object must stay where it was built.
  MethodEngine() {
    engine.set_responder([this](const RecordedRequest& request) {
      const std::string method = decoded(request).get_string("method", "");
      // Hooks add answers while a call is under way, so the maps are shared between scripting and
      // answering and need the lock.
      std::lock_guard lock(mutex_);
      // Looking up a method that has no script creates an empty queue, which then falls through to
      // the standing answer.
      auto& queue = scripts_[method];
      if (!queue.empty()) {
        // Taken out of the queue, so each scripted answer serves one request. One left over would
        // be given to the next call in the same test.
        ScriptedAnswer answer = std::move(queue.front());
        queue.pop_front();
        return answer;
      }
      auto standing = standing_.find(method);
      // A method with neither kind of answer gets a 500 with an empty body, so that an unplanned
      // request does not receive a plausible reply.
      return standing != standing_.end() ? standing->second : ScriptedAnswer{500, "", {}, false};
    });
  }
  void then(const std::string& method, const Value& answer) { then(method, ok(answer)); }
  // Answers are given in the order they were added. They come before the standing answer even if
  // that was set first, which lets a test end a run of "not ready" polls at a moment of its
  // choice.
  void then(const std::string& method, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    scripts_[method].push_back(std::move(answer));
  }
  // Replaces an earlier standing answer for the method and leaves its queue alone.
  void always(const std::string& method, const Value& answer) {
    std::lock_guard lock(mutex_);
    standing_[method] = ok(answer);
  }
  // Decodes the whole record anew on each call, in order of arrival; an empty method name selects
  // every request. It reads the engine's record and not the scripts, so mutex_ is not taken.
  std::vector<Value> sent(const std::string& method = "") const {
    std::vector<Value> values;
    for (const auto& r : engine.requests()) {
      Value v = decoded(r);
      if (method.empty() || v.get_string("method", "") == method) values.push_back(v);
    }
    return values;
  }

  TestEngine engine;

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, ScriptedAnswer> standing_;
};

// The engine is declared before the client because the client is built from its port; being
// destroyed in reverse order, the client goes first.
class RemoteCall : public ::testing::Test {
 protected:
  MethodEngine engine;
  std::unique_ptr<Rest> client = make_client(engine.engine.port());
  const Value args = dict({{"instance_id", "abc"}, {"param_id", 3}});

  void SetUp() override {
    client->set_plugin("Orvanel", "0.2.2");
    client->link().record_start_attempt();  // no test here starts a server
  }
};

// All three fields are compared exactly, so leaving out the detail demands an empty one. An
// exception of another type passes through and fails the test.
void expect_error(const std::function<void()>& call, VTRErrCode code, const std::string& message,
                  const std::string& detail = "") {
  try {
    call();
    ADD_FAILURE() << "no error raised";
  } catch (const VTRErr& e) {
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.detail, detail);
  }
}

TEST_F(RemoteCall, AnImmediateResultNeedsNoPoll) {
  engine.then("call_plugin", dict({{"result", 5}}));
  EXPECT_EQ(call_plugin(*client, "render", args), Value(5));
  const auto sent = engine.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get_string("method", ""), "call_plugin");
  EXPECT_EQ(sent[0].get("method_version"), Value(1));
  EXPECT_EQ(sent[0].get_string("function_name", ""), "render");
  EXPECT_EQ(sent[0].get("args"), args);
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(sent[0].get_string("request_id", "").size(), 36u);
}

// The frame has 512 * 3 = 1536 bytes a row and 786432 in all. The count goes from 0 to 1 in the
// first call and stays at 1 in the second; 2 would mean that the second answer took a new block
// instead of the kept one.
TEST_F(RemoteCall, AFramesSampleBlockIsKeptForTheNextAnswer) {
  // A block the pool keeps, and the answer's image decoded into it.
  const Value frame = Image(512, 512, 3, 8, 1.0f, 1536, 1.0f).to_value();
  engine.then("call_plugin", dict({{"result", dict({{"image", frame}})}}));
  engine.then("call_plugin", dict({{"result", dict({{"image", frame}})}}));
  EXPECT_EQ(client->pixels.kept_blocks(), 0u);
  Value first = call_plugin(*client, "render", dict({{"image", frame}}));
  EXPECT_EQ(client->pixels.kept_blocks(), 1u);
  EXPECT_EQ(first, dict({{"image", frame}}));
  Value second = call_plugin(*client, "render", dict({{"image", frame}}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(client->pixels.kept_blocks(), 1u);  // one taken by the answer, one given back
}

TEST_F(RemoteCall, AQueuedResultIsPolledUnderOneRequestIdOfItsOwn) {
  const Value image = Image(4, 2, 3, 8, 1.0f, 12, 1.0f).to_value();
  engine.then("call_plugin", dict({{"status", "queued"}}));
  engine.then("get_result", not_ready);
  engine.then("get_result", not_ready);
  engine.then("get_result", dict({{"result", dict({{"image", image}})}}));

  EXPECT_EQ(call_plugin(*client, "render", args), dict({{"image", image}}));
  const auto calls = engine.sent("call_plugin");
  const auto polls = engine.sent("get_result");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(polls.size(), 3u);
  // One call and three polls.
  EXPECT_EQ(engine.sent().size(), 4u);  // no progress query, no abort without hooks
  const std::string call_id = calls[0].get_string("request_id", "");
  const std::string poll_id = polls[0].get_string("request_id", "");
  EXPECT_NE(poll_id, call_id);
  // The polls name the call in for_request_id and share one request_id among themselves, which
  // differs from the call's.
  for (const Value& poll : polls) {
    EXPECT_EQ(poll.get_string("for_request_id", ""), call_id);
    EXPECT_EQ(poll.get_string("request_id", ""), poll_id);
  }
}

// What counts is that the answer has a "result" key, not what it holds: None ends the polling,
// while an answer without the key, or one that is not a dict at all such as 3, does not.
TEST_F(RemoteCall, PollAnswersDecideWhetherTheResultIsReady) {
  const struct {
    const char* what;
    std::vector<Value> poll_answers;
    Value result;
  } cases[] = {
      {"bare no_result_found text is a result",
       {dict({{"result", "no_result_found"}})},
       Value("no_result_found")},
      {"answer without result keeps polling",
       {dict({{"status", "busy"}}), Value(3), dict({{"result", 7}})},
       Value(7)},
      {"nested text other than no_result_found",
       {not_ready, dict({{"result", dict({{"result", "x"}})}})},
       dict({{"result", "x"}})},
      {"None is a result", {dict({{"result", Value()}})}, Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t polls_before = engine.sent("get_result").size();
    engine.then("call_plugin", dict({{"status", "queued"}}));
    for (const Value& answer : c.poll_answers) engine.then("get_result", answer);
    EXPECT_EQ(call_plugin(*client, "render", args), c.result);
    // As many polls as scripted answers shows that no earlier answer ended the call and that
    // nothing is left in the queue for the next case.
    EXPECT_EQ(engine.sent("get_result").size() - polls_before, c.poll_answers.size());
  }
}

// An error text wins over a result in the same answer, and is passed on whole, line break
// included. Without an error, the answer needs a "result" or the status "queued"; a status of
// another text or type fails the call.
TEST_F(RemoteCall, FirstAnswersWithoutAResultOrQueuedStatusFail) {
  const struct {
    Value answer;
    VTRErrCode code;
    std::string message, detail;
  } cases[] = {
      {Value::empty_dict(), UnknownError, "Failed to send message", ""},
      {dict({{"status", "done"}}), UnknownError, "Failed to send message", ""},
      {dict({{"status", 5}}), UnknownError, "Failed to send message", ""},
      {dict({{"error", ""}}), UnknownError, "Failed to send message", ""},
      {dict({{"error", "Plugin Orvanel not found\nmore"}, {"result", 1}}), ExceptionInPlugin,
       "Plugin Orvanel not found\nmore", "While doing the initial call"},
  };
  for (const auto& c : cases) {
    engine.then("call_plugin", c.answer);
    expect_error([&] { call_plugin(*client, "render", args); }, c.code, c.message, c.detail);
  }
  // Each of these calls failed on its first answer, before any poll.
  EXPECT_TRUE(engine.sent("get_result").empty());
  // An "error" that is empty or not a text is no error.
  engine.then("call_plugin", dict({{"error", ""}, {"result", 2}}));
  EXPECT_EQ(call_plugin(*client, "render", args), Value(2));
  engine.then("call_plugin", dict({{"error", 3}, {"result", 4}}));
  EXPECT_EQ(call_plugin(*client, "render", args), Value(4));
}

// Two ways for a poll to fail: an answer that carries an error text, and a body that cannot be
// decoded. The detail tells the first from the same error in the initial call.
TEST_F(RemoteCall, FailuresWhilePollingStopThePolling) {
  engine.then("call_plugin", dict({{"status", "queued"}}));
  engine.then("get_result", not_ready);
  engine.then("get_result", dict({{"error", "job lost"}}));
  expect_error([&] { call_plugin(*client, "render", args); }, ExceptionInPlugin, "job lost",
               "While getting the result");
  EXPECT_EQ(engine.sent("get_result").size(), 2u);

  engine.then("call_plugin", dict({{"status", "queued"}}));
  // Status 200 with no body gets past the transport and fails in the decoder.
  engine.then("get_result", ScriptedAnswer{200, "", {}, false});
  expect_error([&] { call_plugin(*client, "render", args); }, ErrorDecodingMessage,
               "insufficient bytes");
  // Two polls from the first call and one from this one: the bad body was not asked for again.
  EXPECT_EQ(engine.sent("get_result").size(), 3u);
}

// call_and_wait is used directly because the request must carry an id of the test's choosing, here
// a number. It goes out unchanged in the call, but as it is not a text, the polls name the empty
// id.
TEST_F(RemoteCall, ARequestIdOfAnotherKindIsPolledAsTheEmptyId) {
  Value request =
      dict({{"method", "call_plugin"}, {"function_name", "render"}, {"request_id", 12}});
  engine.then("call_plugin", dict({{"status", "queued"}}));
  engine.then("get_result", dict({{"result", 1}}));
  EXPECT_EQ(call_and_wait(*client, request), Value(1));
  ASSERT_EQ(engine.sent("get_result").size(), 1u);
  EXPECT_EQ(engine.sent("get_result")[0].get("for_request_id"), Value(""));
  EXPECT_EQ(engine.sent("call_plugin")[0].get("request_id"), Value(12));
}

// The type is checked as well as the value, so 1 and "true" do not count. An error makes the
// answer false even beside a true result, and does not throw.
TEST_F(RemoteCall, FunctionExistsOnlyForABoolTrue) {
  const struct {
    Value answer;
    bool exists;
  } cases[] = {
      {dict({{"result", true}}), true},
      {dict({{"result", false}}), false},
      {dict({{"result", 1}}), false},
      {dict({{"result", "true"}}), false},
      {dict({{"error", "no plugin"}, {"result", true}}), false},
      {Value::empty_dict(), false},
  };
  for (const auto& c : cases) {
    engine.then("function_exists", c.answer);
    EXPECT_EQ(function_exists(*client, "user_changed_param"), c.exists);
    // The engine keeps earlier cases' requests, so the newest one is this case's.
    const Value sent = engine.sent().back();
    EXPECT_EQ(sent.get("method_version"), Value(1));
    EXPECT_EQ(sent.get_string("function_name", ""), "user_changed_param");
  }
}

TEST_F(RemoteCall, AnAbortSendsOneAbortRequestAndEndsTheCall) {
  const struct {
    int polls_before_abort;
    Value result;
  } cases[] = {
      {0, Value()}, {2, dict({{"result", "no_result_found"}})},  // from the last poll answer
  };
  engine.always("get_result", not_ready);
  engine.always("abort_request", Value::empty_dict());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.polls_before_abort);
    const std::size_t sent_before = engine.sent().size();
    engine.then("call_plugin", dict({{"status", "queued"}}));
    // The hook is asked during exchanges too: it counts what the engine has
    // seen, which it records before it answers, so the call is abandoned
    // once the engine has the call and that many polls, whichever exchange
    // the hook is asked in.
    const std::size_t polls_before = engine.sent("get_result").size();
    // With 0 polls the second condition holds from the start (0 >= 0), so the first is what keeps
    // the hook from cancelling before the engine has the call.
    const auto cancel = [&] {
      return engine.sent().size() > sent_before &&
             engine.sent("get_result").size() - polls_before >=
                 static_cast<std::size_t>(c.polls_before_abort);
    };
    StdoutCapture capture;
    const Value result = call_plugin(*client, "render", args, cancel);
    const std::string console = capture.finish();

    // In the second case the hook may fire while the second poll is still under way. The first
    // poll's answer has the same content, so the expected value holds either way.
    EXPECT_EQ(result, c.result);
    auto sent = engine.sent();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sent_before));
    // The polls plus the call and one abort request: 2 for the first case, 4 for the second.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.polls_before_abort) + 2);
    const std::string call_id = sent.front().get_string("request_id", "");
    EXPECT_EQ(sent.front().get_string("method", ""), "call_plugin");
    for (int i = 1; i <= c.polls_before_abort; ++i) {
      EXPECT_EQ(sent[static_cast<std::size_t>(i)].get_string("method", ""), "get_result");
    }
    EXPECT_EQ(sent.back().get_string("method", ""), "abort_request");
    // The abort request carries the call's id as its own request_id, unlike a poll, which names
    // the call in for_request_id.
    EXPECT_EQ(sent.back().get_string("request_id", ""), call_id);
    // The whole console text is compared, so a delivered abort must print this one line and
    // nothing else.
    EXPECT_EQ(console, "[VTR] Abort for request " + call_id + "\n");
  }
}

TEST_F(RemoteCall, ProgressIsRelayedAfter21Milliseconds) {
  engine.then("call_plugin", dict({{"status", "queued"}}));
  MethodEngine& e = engine;
  e.always("get_result", not_ready);
  e.then("get_progress", dict({{"result", dict({{"progress", 10}})}}));
  // A figure beyond 32 bits is cut to its low 32: 2^32 + 7 is relayed as 7.
  e.then("get_progress", dict({{"result", dict({{"progress", (std::int64_t{1} << 32) + 7}})}}));
  // This answer and the next are not relayed, one because it has an error and the other because it
  // has no "progress"; neither ends the call.
  e.then("get_progress", dict({{"error", "busy"}, {"result", dict({{"progress", 99}})}}));
  e.then("get_progress", dict({{"result", dict({{"other", 1}})}}));
  e.always("get_progress", dict({{"result", dict({{"progress", 50}})}}));
  std::vector<std::int32_t> seen;
  // The result becomes ready once three figures have been relayed (however
  // slowly the machine runs).
  const auto abort = [&] {
    // Scripted answers go before the standing one, so the next poll gets "done". The hook may add
    // more than one, which does no harm as the test makes no further call.
    if (seen.size() >= 3) e.then("get_result", dict({{"result", "done"}}));
    return false;
  };
  EXPECT_EQ(call_plugin(*client, "render", args, abort, [&](std::int32_t p) { seen.push_back(p); }),
            Value("done"));

  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], 10);
  EXPECT_EQ(seen[1], 7);
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], 50);
  const auto queries = e.sent("get_progress");
  // One query for each relayed figure, plus the two whose answers were dropped.
  EXPECT_EQ(queries.size(), seen.size() + 2);
  const auto requests = e.engine.requests();
  const std::string call_id = e.sent("call_plugin")[0].get_string("request_id", "");
  std::vector<std::string> ids;
  for (const Value& q : queries) {
    EXPECT_EQ(q.get_string("for_request_id", ""), call_id);
    ids.push_back(q.get_string("request_id", ""));
  }
  std::sort(ids.begin(), ids.end());
  // std::unique finds only neighbouring duplicates, hence the sort; it returns the end if there
  // were none.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "progress ids are fresh";
  // The first steps poll without asking for progress.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(decoded(requests[1]).get_string("method", ""), "get_result");
  for (const auto& r : requests) {
    if (decoded(r).get_string("method", "") == "get_progress") {
      // Measured from the answer to the call, and for the first query only. The gap is a lower
      // bound, so a slow machine cannot fail it.
      EXPECT_GE(r.received - requests[0].answered, 21ms);
      break;
    }
  }
}

// A hook that throws is not the same as one that returns true: the exception reaches the caller as
// it was thrown and the engine is sent no abort request.
TEST_F(RemoteCall, TheHooksRunOnTheCallingThreadAndWhatTheyRaiseReachesTheCaller) {
  // Which hook raises, and at its how-manieth question.
  enum class Raiser { none, abort, progress };
  const struct {
    Raiser raiser;
    int at;
  } cases[] = {{Raiser::none, 0}, {Raiser::abort, 1}, {Raiser::abort, 4}, {Raiser::progress, 2}};
  engine.always("get_progress", dict({{"result", dict({{"progress", 50}})}}));
  engine.always("abort_request", Value::empty_dict());
  for (const auto& c : cases) {
    // Makes one number of the case: 104 is the abort hook at its fourth question, 202 the progress
    // hook at its second figure.
    SCOPED_TRACE(static_cast<int>(c.raiser) * 100 + c.at);
    const std::size_t aborts_before = engine.sent("abort_request").size();
    engine.then("call_plugin", dict({{"status", "queued"}}));
    // Ready once progress has been relayed three times.
    engine.always("get_result", not_ready);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;  // the hooks' questions, in order
    int abort_asked = 0, progress_given = 0;
    const auto abort = [&] {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      events.push_back("abort");
      // The counter moves only when this hook is the one to raise, because the first condition is
      // tested first.
      if (c.raiser == Raiser::abort && ++abort_asked == c.at) throw std::runtime_error("abort");
      return false;
    };
    const auto progress = [&](std::int32_t p) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(p, 50);
      events.push_back("progress");
      // The progress hook's raise comes at the second figure, so that case ends before it can
      // leave a ready answer in the queue.
      if (++progress_given == 3) engine.then("get_result", dict({{"result", "done"}}));
      if (c.raiser == Raiser::progress && progress_given == c.at) {
        throw std::runtime_error("progress");
      }
    };
    try {
      EXPECT_EQ(call_plugin(*client, "render", args, abort, progress), Value("done"));
      // Reached only when the call returned, which must not happen in a case where a hook raises.
      EXPECT_EQ(c.raiser, Raiser::none);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string(c.raiser == Raiser::abort ? "abort" : "progress"));
    }
    // A figure is relayed in the step that brought it, before that step's
    // abort question.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      // The last event has no successor and is left out: when the progress hook raises, it is a
      // "progress" that no abort question follows.
      if (events[i] == "progress") {
        EXPECT_EQ(events[i + 1], "abort") << i;
      }
    }
    EXPECT_EQ(engine.sent("abort_request").size(), aborts_before) << "no abort request";
  }
}

// With a limit of 0 seconds the call still goes on for at least one whole second. An answer with
// neither a result nor an error keeps it polling until then.
TEST_F(RemoteCall, PollingGivesUpAfterTheTimeOut) {
  engine.then("call_plugin", dict({{"status", "queued"}}));
  engine.always("get_result", dict({{"status", "busy"}}));
  const auto start = Clock::now();
  expect_error([&] { call_plugin(*client, "render", args, {}, {}, 0); }, TimeoutExceeded,
               "0 seconds");
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_GT(engine.sent("get_result").size(), 2u);
  EXPECT_TRUE(engine.sent("abort_request").empty());  // the engine is not told
}

TEST_F(RemoteCall, AQueuedResultKeepsTheBlockItWasDecodedInto) {
  const Value frame = Image(512, 512, 3, 8, 1.0f, 1536, 1.0f).to_value();
  // The one kept block: the poll answer's samples are decoded into it.
  Value::ByteArray block(frame.get("pixels").bytes().size());
  // Moving a vector hands over its buffer, so this address still identifies the block once the
  // pool has it.
  const std::uint8_t* kept = block.data();
  client->pixels.recycle(std::move(block));
  engine.then("call_plugin", dict({{"status", "queued"}}));
  engine.then("get_result", dict({{"result", dict({{"image", frame}})}}));

  const Value result = call_plugin(*client, "render", args);
  EXPECT_EQ(result, dict({{"image", frame}}));
  // The same address shows that the samples were decoded straight into the kept block and reached
  // the caller without being copied; equal contents alone would not tell.
  EXPECT_EQ(result.get("image").get("pixels").bytes().data(), kept);
}

TEST_F(RemoteCall, TwoQueuedCallsOnOneClientTakeTurnsExchangeByExchange) {
  // Every answer takes longer than a call's pause before its second poll,
  // so each thread queues for its next exchange while the other's runs.
  constexpr int kPolls = 12;
  std::mutex mutex;
  std::map<std::string, int> polls;
  // Takes the place of the fixture's scripted responder, so then and always have no effect in this
  // test. Polls are counted per call, by for_request_id, and each call's twelfth is answered with
  // the result.
  engine.engine.set_responder([&](const RecordedRequest& request) {
    const Value sent = decoded(request);
    Value answer = dict({{"status", "queued"}});
    if (sent.get_string("method", "") == "get_result") {
      std::lock_guard lock(mutex);
      const bool ready = ++polls[sent.get_string("for_request_id", "")] == kPolls;
      answer = ready ? dict({{"result", "done"}}) : not_ready;
    }
    // The 12 ms are more than the 10 ms pause before a call's second poll.
    return ScriptedAnswer{200, msgpack_of(answer), 12ms, false};
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] { EXPECT_EQ(call_plugin(*client, "render", args), Value("done")); });
  }
  for (auto& t : threads) t.join();

  // Which call each exchange served, in the order the engine saw them.
  std::vector<std::string> owner;
  for (const Value& sent : engine.sent()) {
    // A poll belongs to the call it names; the call itself has no for_request_id and is known by
    // its own id.
    owner.push_back(sent.contains("for_request_id") ? sent.get_string("for_request_id", "")
                                                    : sent.get_string("request_id", ""));
  }
  // Two calls with one first exchange and twelve polls each: 26.
  ASSERT_EQ(owner.size(), 2u * (kPolls + 1));
  // From the later call's first exchange to the earlier call's last, they
  // take turns.
  const std::string later = engine.sent("call_plugin")[1].get_string("request_id", "");
  const auto first_of_later = std::find(owner.begin(), owner.end(), later) - owner.begin();
  const std::string earlier = owner[0];
  // Searching backwards gives the last match, and the distance to rend less one is its index: in A
  // A B A B the last A gives 4 - 1 = 3.
  const auto last_of_earlier = owner.rend() - std::find(owner.rbegin(), owner.rend(), earlier) - 1;
  // The calls must overlap, or the loop below would compare nothing and pass.
  ASSERT_LT(first_of_later, last_of_earlier);
  // In A A B A B A B B this checks positions 2 to 5. The runs at both ends, where one call is
  // alone on the client, may repeat.
  for (auto i = first_of_later; i < last_of_earlier; ++i) {
    EXPECT_NE(owner[static_cast<std::size_t>(i)], owner[static_cast<std::size_t>(i + 1)])
        << "exchange " << i << " and the next serve the same call";
  }
}

TEST_F(RemoteCall, ACancelDuringTheCallEndsItEvenWhenTheEngineIsWedged) {
  // The engine takes the frame and answers nothing for a long time, the
  // abort request included.
  engine.engine.set_responder([](const RecordedRequest&) {
    return ScriptedAnswer{200, msgpack_of(dict({{"result", 1}})), 1500ms, false};
  });
  const auto start = Clock::now();
  // The hook turns true long before the 1500 ms answer, so the call can end in time only if the
  // hook is asked during the exchange.
  const auto cancel = [&] { return Clock::now() - start >= 300ms; };
  StdoutCapture capture;
  const Value result = call_plugin(*client, "render", args, cancel);
  const auto elapsed = Clock::now() - start;
  const auto lines = lines_of(capture.finish());

  EXPECT_EQ(result, Value());  // abandoned before any poll answer
  // The wait until the cancel, the time the abort request is allowed, and 400 ms of slack.
  EXPECT_LT(elapsed, 300ms + kAbortRequestTimeLimit + 400ms);
  // One line for the abort, then three for its own time-out. The abandoned call prints no
  // transport error, though its exchange was cut off as well.
  ASSERT_EQ(lines.size(), 4u) << capture.finish();
  EXPECT_EQ(lines[0].rfind("[VTR] Abort for request ", 0), 0u);
  EXPECT_EQ(lines[1], "[VTR] CURL Error: Timeout was reached");
  EXPECT_EQ(lines[2], "[VTR] Cannot connect to VTR... (CURL Error: Timeout was reached)");
  EXPECT_EQ(lines[3], "[VTR] Abort request not delivered: Could not reach server.");
  // Both requests reached the engine: the call, then its abort.
  ASSERT_TRUE(engine.engine.wait_for_requests(2, 3s));
  const auto sent = engine.sent();
  EXPECT_EQ(sent[0].get_string("method", ""), "call_plugin");
  EXPECT_EQ(sent[1].get_string("method", ""), "abort_request");
  // The ids must match even though the engine had answered neither request.
  EXPECT_EQ(sent[1].get_string("request_id", ""), sent[0].get_string("request_id", ""));
  EXPECT_EQ(lines[0], "[VTR] Abort for request " + sent[0].get_string("request_id", ""));
}

TEST_F(RemoteCall, ACancelDuringAPollIsHeardByAWorkingEngine) {
  engine.then("call_plugin", dict({{"status", "queued"}}));
  // Here the call is answered at once and just the poll is held, so the engine is free to take the
  // abort request.
  engine.then("get_result", ScriptedAnswer{200, msgpack_of(not_ready), 1500ms, false});
  engine.always("abort_request", Value::empty_dict());
  const auto start = Clock::now();
  StdoutCapture capture;
  const Value result =
      call_plugin(*client, "render", args, [&] { return Clock::now() - start >= 300ms; });
  const auto elapsed = Clock::now() - start;
  const std::string console = capture.finish();

  // The one poll was abandoned before its answer came, so there is no poll answer to return.
  EXPECT_EQ(result, Value());
  // Well under the 1500 ms for which the poll is held, so the call did not wait for that answer.
  EXPECT_LT(elapsed, 800ms);
  ASSERT_TRUE(engine.engine.wait_for_requests(3, 3s));
  const auto aborts = engine.sent("abort_request");
  ASSERT_EQ(aborts.size(), 1u);
  const std::string call_id = engine.sent("call_plugin")[0].get_string("request_id", "");
  EXPECT_EQ(aborts[0].get_string("request_id", ""), call_id);
  // The exact text also rules out a time-out line or a note that the abort was not delivered.
  EXPECT_EQ(console, "[VTR] Abort for request " + call_id + "\n");
}

TEST(WaitUntilDone, TheSecondStepWaitsTenMillisecondsAfterTheStart) {
  std::vector<Clock::time_point> steps;
  const auto start = Clock::now();
  wait_until_done(
      [&] {
        steps.push_back(Clock::now());
        // True asks for another step, so the third, which makes the size 3, is the last.
        return steps.size() < 3;
      },
      30);
  ASSERT_EQ(steps.size(), 3u);
  // Just a lower bound, since a sleep may last longer than asked. It counts from before the call,
  // so the time the first step takes is part of the ten milliseconds.
  EXPECT_GE(steps[1] - start, 10ms);
}

}  // namespace
}  // namespace VTR
