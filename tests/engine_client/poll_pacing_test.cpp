// The pace of a queued call's polls and progress queries, on a clock of the
// test's own: pauses move it at once, and the engine moves it by the time
// each answer is meant to take. Nothing here sleeps or measures real time.
#include "vtr/poll_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "orvanel/testing/test_engine.h"
#include "test_clock.h"
#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "wire_helpers.h"

namespace VTR {
namespace {

using namespace orvanel::testing;
using namespace std::chrono_literals;
using Clock = WaitClock::Clock;
using Duration = Clock::duration;

using vtr_test::TestClock;

// An engine whose render job is done `job` after the call arrives. A poll
// that is not ready takes `quick` to answer, or, when `hold` is set, is held
// until the job is done, at most `hold`. Every other answer takes `quick`.
// It notes when, on the test clock, each request arrived.
class PacedEngine {
 public:
  PacedEngine(const TestClock& clock, Duration job, Duration hold = {})
      : clock_(clock), job_(job), hold_(hold) {
    engine.set_responder([this](const RecordedRequest& request) { return answer(request); });
  }

  struct Arrival {
    std::string method;
    Duration at;
  };
  std::vector<Duration> arrivals(const std::string& method) const {
    std::lock_guard lock(mutex_);
    std::vector<Duration> times;
    for (const Arrival& a : arrivals_) {
      if (a.method == method) times.push_back(a.at);
    }
    return times;
  }

  TestEngine engine;
  static constexpr Duration quick = 200us;

 private:
  ScriptedAnswer answer(const RecordedRequest& request) {
    const std::string method = decoded(request).get_string("method", "");
    const Duration now = clock_.elapsed();
    Duration due;
    {
      std::lock_guard lock(mutex_);
      arrivals_.push_back({method, now});
      if (method == "call_plugin") due_ = now + job_;
      due = due_;
    }
    if (method == "call_plugin") return ok(dict({{"status", "queued"}}));
    if (method == "get_progress") {
      clock_.advance(quick);
      return ok(dict({{"result", dict({{"progress", 50}})}}));
    }
    if (method != "get_result") return ok(Value::empty_dict());
    if (hold_ > Duration::zero()) {
      clock_.advance(std::clamp(due - now, Duration::zero(), hold_));
    } else {
      clock_.advance(quick);
    }
    if (clock_.elapsed() >= due) return ok(dict({{"result", dict({{"image", "done"}})}}));
    return ok(dict({{"result", dict({{"result", "no_result_found"}})}}));
  }

  const TestClock& clock_;
  const Duration job_;
  const Duration hold_;
  mutable std::mutex mutex_;
  Duration due_{};
  std::vector<Arrival> arrivals_;
};

class PollPace : public ::testing::Test {
 protected:
  TestClock clock;

  // A render call on a client of `engine`, waited for on the test clock.
  Value render(PacedEngine& engine, const AbortHook& abort = {},
               const ProgressHook& progress = {}) {
    auto client = make_client(engine.engine.port());
    client->set_plugin("Orvanel", "0.2.2");
    client->link().record_start_attempt();  // no test here starts a server
    Value request = dict({{"method", "call_plugin"}, {"function_name", "render"}});
    return call_and_wait(*client, request, abort, progress, kCallTimeoutSeconds,
                         kDefaultAnswerLimit, clock);
  }
};

std::vector<Duration> gaps(const std::vector<Duration>& times) {
  std::vector<Duration> between;
  for (std::size_t i = 1; i < times.size(); ++i) between.push_back(times[i] - times[i - 1]);
  return between;
}

TEST(PollPacing, SpacesPollsOneTwoThreeMillisecondsApartThenAFifteenthOfTheWaitUpToEight) {
  const Clock::time_point t = Clock::now();
  PollPacing pacing(t);
  EXPECT_LE(pacing.next_poll(), t) << "the first poll goes at once";
  const struct {
    Duration poll_started;
    Duration next_poll;
  } steps[] = {{0ms, 1ms},     {10ms, 12ms},   {12ms, 15ms}, {15ms, 18ms},
               {45ms, 48ms},   {60ms, 64ms},   {90ms, 96ms}, {105ms, 112ms},
               {120ms, 128ms}, {500ms, 508ms}, {5s, 5008ms}};
  for (const auto& step : steps) {
    pacing.not_ready(t + step.poll_started);
    EXPECT_EQ(pacing.next_poll() - t, step.next_poll) << "poll at " << step.poll_started.count();
  }
}

TEST_F(PollPace, AnEngineThatAnswersAtOnceIsPolledTensOfTimesNotHundreds) {
  // Polls back to back would make 500 for the 100 ms job, 2500 for the
  // 500 ms one; polls 3 ms apart 33 and 166.
  const struct {
    Duration job;
    std::size_t polls;
  } cases[] = {{100ms, 27}, {500ms, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.count());
    PacedEngine engine(clock, c.job);
    const Duration start = clock.elapsed();
    EXPECT_EQ(render(engine), dict({{"image", "done"}}));

    std::vector<Duration> polls = engine.arrivals("get_result");
    for (Duration& at : polls) at -= start;
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.front(), engine.arrivals("call_plugin").front() - start)
        << "the first poll at once";
    // The second poll 10 ms after the first answer (the whole milliseconds
    // the first took are deducted), then polls 2 ms, then 3 ms apart, start
    // to start, and once a fifteenth of the time waited is more, that far
    // apart, up to 8 ms, until the job is done.
    const Duration second = 10ms + engine.quick;
    std::vector<Duration> expected = {0ms, second};
    for (Duration at = second + 2ms; expected.back() + engine.quick < c.job;
         at += std::clamp<Duration>(at / 15, 3ms, 8ms)) {
      expected.push_back(at);
    }
    EXPECT_EQ(polls, expected);
    EXPECT_EQ(polls.size(), c.polls);
    for (const Duration pause : clock.pauses()) EXPECT_LE(pause, 10ms);
  }
}

TEST_F(PollPace, AnEngineThatHoldsPollsIsPolledWithoutAPause) {
  PacedEngine engine(clock, 100ms, 10ms);
  EXPECT_EQ(render(engine), dict({{"image", "done"}}));

  std::vector<Duration> expected;
  for (Duration at = 0ms; at <= 90ms; at += 10ms) expected.push_back(at);
  EXPECT_EQ(engine.arrivals("get_result"), expected);
  EXPECT_TRUE(clock.pauses().empty());
}

TEST_F(PollPace, ProgressIsAskedWhen21MillisecondsHavePassedSinceTheLastQuery) {
  PacedEngine engine(clock, 300ms);
  std::vector<std::int32_t> figures;
  EXPECT_EQ(render(engine, {}, [&](std::int32_t p) { figures.push_back(p); }),
            dict({{"image", "done"}}));

  const auto queries = engine.arrivals("get_progress");
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(figures, std::vector<std::int32_t>(queries.size(), 50));
  EXPECT_GE(queries.front(), kProgressQueryEvery);
  // Each query waits for its 21 ms, and comes at the first step after them:
  // no later than one poll spacing and one poll and query more.
  const Duration latest = kProgressQueryEvery + PollPacing::kLongestSpacing + 2 * engine.quick;
  for (const Duration gap : gaps(queries)) {
    EXPECT_GE(gap, kProgressQueryEvery);
    EXPECT_LE(gap, latest);
  }
  EXPECT_LE(queries.size(), static_cast<std::size_t>(300ms / kProgressQueryEvery));
}

TEST_F(PollPace, CancelIsAskedAtLeastEveryTenMillisecondsWhileWaiting) {
  PacedEngine engine(clock, 1000ms);
  std::vector<Duration> asked;
  const auto cancel = [&] {
    asked.push_back(clock.elapsed());
    return clock.elapsed() >= 60ms;
  };
  // The call ends with the last poll answer's result.
  EXPECT_EQ(render(engine, cancel), dict({{"result", "no_result_found"}}));

  ASSERT_GE(asked.size(), 2u);
  EXPECT_GE(asked.back(), 60ms);
  // A poll and a progress query may come between two questions besides the
  // pause, and both take their time on the engine's side.
  for (const Duration gap : gaps(asked)) EXPECT_LE(gap, 10ms + 2 * engine.quick);
  EXPECT_EQ(engine.arrivals("abort_request").size(), 1u);
}

TEST_F(PollPace, TheTimeOutStaysThirtySecondsOfTheCallsClock) {
  // Every poll takes 100 ms, so that no pause is taken.
  PacedEngine engine(clock, 3600s, 100ms);
  try {
    render(engine);
    ADD_FAILURE() << "no error raised";
  } catch (const VTRErr& e) {
    EXPECT_EQ(e.code, TimeoutExceeded);
    EXPECT_EQ(e.message, "30 seconds");
  }
  EXPECT_GE(clock.elapsed(), 31s);
  EXPECT_LT(clock.elapsed(), 31s + 200ms);
  EXPECT_TRUE(engine.arrivals("abort_request").empty());
}

}  // namespace
}  // namespace VTR
