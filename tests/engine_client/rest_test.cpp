/*
 * Drives Rest, the client's transport, against a scripted local engine and checks what goes over
 * the wire, what is printed and which error comes back. The fixture points the client at a fake
 * install whose interpreter leaves a marker file, so a test can tell whether, how often and for
 * which port a server was started. Tests queue answers or set a responder, call send_and_receive,
 * then look at the recorded requests, the captured console and the link's start flag. Long waits
 * run on a test clock where possible; stalls, aborts and time limits are measured in real time.
 */
#include "vtr/rest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "curl_global.h"
#include "hostile_listener.h"
#include "orvanel/testing/install_setting.h"
#include "orvanel/testing/scoped_env.h"
#include "orvanel/testing/stdout_capture.h"
#include "orvanel/testing/temp_folder.h"
#include "orvanel/testing/test_engine.h"
#include "test_clock.h"
#include "test_util.h"
#include "vtr/error.h"
#include "wire_helpers.h"

namespace VTR {
namespace {

using namespace orvanel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vtr_test::error_of;

// libcurl's text for a refused connection, as the console lines are expected to carry it.
const std::string refused = "CURL Error: Couldn't connect to server";

// An install whose interpreter only notes that it was started, and for
// which port.
void install_fake_engine(const std::string& root) {
  const std::string interpreter = root + "/RenderEngine/VANTIR Server.exe";
#ifdef _WIN32
  write_file(interpreter, read_file(ORVANEL_START_MARKER_EXE));
#else
  // The start marker is opened for appending, so its length is the number of starts. The port is
  // written first, so a test that sees the marker can read the port file.
  write_file(interpreter,
             "#!/usr/bin/python3\nimport os, sys\n"
             "open(sys.argv[0] + '.port', 'w').write(os.environ.get('VANTIR_PORT', ''))\n"
             "open(sys.argv[0] + '.started', 'a').write('x')\n");
  fs::permissions(interpreter, fs::perms::owner_all);
#endif
  fs::create_directories(root + "/VANTIR/Server");
}

// A port on which nothing listens.
int unused_port() {
  // The engine is run only to obtain a port number and is stopped again, so that connecting to the
  // port is refused at once.
  TestEngine probe;
  const int port = probe.port();
  probe.stop();
  return port;
}

void expect_request_id_layout(const std::string& id) {
  // Checked with ASSERT because the fixed indexes below need all 36 characters; a failure leaves
  // this helper, not the calling test.
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
    }
  }
  // Index 14 opens the third group and holds the version; index 19 opens the fourth and holds the
  // variant, whose top two bits are 10, hence 8, 9, a or b.
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

// Members are built in the order they are declared: the folder before the settings that point into
// it, and the engine before the client that needs its port. Destruction runs backwards, so the
// client goes before the engine it talks to.
class Transport : public ::testing::Test {
 protected:
  TempFolder tmp;
  ScopedInstallPath install_path{tmp / "config", tmp / "root"};
  ScopedEnv temp{"TMPDIR", tmp / "tmp"};
  TestEngine engine;
  std::unique_ptr<Rest> client = make_client(engine.port());

  void SetUp() override {
    install_fake_engine(tmp / "root");
    // Without a plugin id an exchange raises an error before anything is sent, so a test that
    // replaces the client has to call this again.
    client->set_plugin("Orvanel", "0.2.2");
  }
  std::string start_marker() const { return tmp / "root//RenderEngine/VANTIR Server.exe.started"; }
  // The port the last server started was told to listen on.
  std::string started_port() const {
    return read_file(tmp / "root/RenderEngine/VANTIR Server.exe.port");
  }
  // What the fake interpreter noted, once any start it was given has landed.
  std::string starts() const {
    // The interpreter runs as a process of its own and may write its marker after the exchange has
    // returned. Without the pause, an empty result would not show that nothing was started. One x
    // stands for one start.
    std::this_thread::sleep_for(500ms);
    return fs::exists(start_marker()) ? read_file(start_marker()) : "";
  }
};

// The engine is on this machine: a proxy the environment names, for every
// scheme and both spellings, must see nothing while the engine answers.
TEST_F(Transport, NoProxyIsUsedWhateverTheEnvironmentSays) {
  vtr_test::HostileListener proxy(
      {.head = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv http_proxy{"http_proxy", proxy_url};
  ScopedEnv http_proxy_upper{"HTTP_PROXY", proxy_url};
  ScopedEnv all_proxy{"ALL_PROXY", proxy_url};
  ScopedEnv all_proxy_lower{"all_proxy", proxy_url};
  // An inherited no_proxy that names the loopback address would keep libcurl off the proxy by
  // itself, and the test would pass for the wrong reason.
  ScopedEnv no_proxy{"no_proxy", std::nullopt};
  ScopedEnv no_proxy_upper{"NO_PROXY", std::nullopt};
  client->link().record_start_attempt();
  engine.add_answer(ok(dict({{"result", 5}})));
  ExchangeOptions options;
  // Bounds the exchange should the request go astray, as this overload gives up at the limit
  // instead of starting a server.
  options.time_limit = 2000ms;
  Value request = dict({{"method", "ping"}, {"pixels", Value(Value::ByteArray(1 << 20, 7))}});
  StdoutCapture capture;
  const std::optional<Value> answer = client->send_and_receive(request, options);
  capture.finish();

  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, dict({{"result", 5}}));
  EXPECT_EQ(engine.request_count(), 1u);
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(Transport, AddsTheEnvelopeAndKeepsARequestIdThatIsThere) {
  const Value answer = dict({{"result", 5}});
  const struct {
    const char* what;
    Value request;
  } cases[] = {
      {"no request id", dict({{"method", "ping"}})},
      {"own request id, stale identity",
       dict({{"method", "ping"}, {"request_id", "keep-me"}, {"plugin_id", "Other"}})},
      {"not a Dict", Value(5)},
      // Large enough for libcurl to ask for a 100-continue unless told not to.
      {"2 MiB body", dict({{"pixels", Value(Value::ByteArray(2 << 20, 7))}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine.add_answer(ok(answer));
    Value request = c.request;
    // The request is passed by reference and completed in place, so both the caller's copy and the
    // bytes on the wire can be compared with the expected envelope.
    EXPECT_EQ(client->send_and_receive(request), answer);

    // A request that is not a Dict is replaced by one that holds the envelope alone. Fields
    // already in a Dict stay, but a stale plugin_id is overwritten.
    Value expected = c.request.kind() == Value::Kind::Dict ? c.request : Value::empty_dict();
    // A fresh id cannot be predicted, so it is taken from the completed request here and checked
    // for its value or layout below.
    expected["request_id"] = request.get("request_id");
    expected["plugin_id"] = "Orvanel";
    expected["plugin_version"] = "0.2.2";
    expected["vtr_lib_version"] = "4.6";
    EXPECT_EQ(request, expected);
    if (c.request.contains("request_id")) {
      EXPECT_EQ(request.get_string("request_id", ""), "keep-me");
    } else {
      expect_request_id_layout(request.get_string("request_id", ""));
    }

    const RecordedRequest sent = engine.requests().back();
    EXPECT_EQ(decoded(sent), expected);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api");
    EXPECT_EQ(sent.content_type, "application/x-msgpack");
    // An Expect header would make the client wait for a go-ahead before it sends a large body.
    EXPECT_EQ(sent.expect, "");
  }
}

TEST_F(Transport, RequestIdsAreFreshVersion4Layouts) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(make_request_id());
    expect_request_id_layout(ids.back());
  }
  // std::unique only compares neighbours, so equal ids must first be sorted next to each other.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST_F(Transport, WithoutAPluginIdNothingIsSent) {
  auto anonymous = make_client(engine.port());
  EXPECT_TRUE(anonymous->initialised);
  Value request = dict({{"method", "ping"}});
  try {
    anonymous->send_and_receive(request);
    ADD_FAILURE() << "no error raised";
  } catch (const VTRErr& e) {
    EXPECT_EQ(e.code, ParameterNotFound);
    EXPECT_EQ(e.message, "No Plugin ID");
  }
  // The id is added before the plugin id is checked, so the request is changed even though it
  // never leaves.
  EXPECT_TRUE(request.contains("request_id"));
  EXPECT_EQ(engine.request_count(), 0u);
}

TEST_F(Transport, AnswersThatCannotBeParsedRaiseCode6) {
  const struct {
    std::string body;
    // An empty body ends before any value begins; 0xc1 is the one lead byte MessagePack never
    // uses.
    std::string message;
  } cases[] = {{"", "insufficient bytes"}, {"\xc1", "parse error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Set again for each case, so that the check at the end sees this exchange clear it. Receiving
    // the status is enough for that; the body need not be readable.
    client->link().record_start_attempt();
    engine.add_answer({200, c.body, {}, false});
    Value request = dict({{"method", "ping"}});
    try {
      client->send_and_receive(request);
      ADD_FAILURE() << "no error raised";
    } catch (const VTRErr& e) {
      EXPECT_EQ(e.code, ErrorDecodingMessage);
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_FALSE(client->link().start_attempted());  // status 200 was received
  }
}

TEST_F(Transport, AFailingServerIsStartedOnceThenRetriedUntilItAnswers) {
  const vtr_test::TestClock clock;
  client = make_client(engine.port(), clock);
  client->set_plugin("Orvanel", "0.2.2");
  const Value wrong = dict({{"result", "not this one"}});
  // The failed answers carry a well-formed body, which shows that the status decides and that such
  // a body is never handed to the caller.
  for (int i = 0; i < 3; ++i) engine.add_answer({503, msgpack_of(wrong), {}, false});
  engine.add_answer(ok(dict({{"result", "this one"}})));

  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  const Value answer = client->send_and_receive(request);
  const auto lines = lines_of(capture.finish());

  EXPECT_EQ(answer, dict({{"result", "this one"}}));
  EXPECT_FALSE(client->link().start_attempted());
  // The first failure prints three lines, the notice and the two launch lines. The second and
  // third print one each, and the fourth attempt succeeds: 3 + 1 + 1 = 5.
  ASSERT_EQ(lines.size(), 5u) << capture.finish();
  EXPECT_EQ(lines[0],
            "[VTR] Cannot connect to VTR... trying to start it (CURL HTTP Code Error: 503)");
  EXPECT_EQ(lines[1].rfind("[VTR] Launching Server to Logs: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("[VTR] Launching Server: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "[VTR] Cannot connect to VTR... (CURL HTTP Code Error: 503)");
  EXPECT_EQ(lines[4], lines[3]);

  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The wait after the start, then the spacing of the attempts that follow;
  // nothing else passes on the clock.
  EXPECT_EQ(clock.pauses(), (std::vector<Clock::duration>{3000ms, 150ms, 150ms}));
  // The server was really started, once.
  ASSERT_TRUE(engine.wait_for_requests(4, 0ms));
  // The marker comes from a separate process that needs real time, whatever the test clock says,
  // so it is polled for up to 3000 * 10 ms = 30 s.
  for (int i = 0; i < 3000 && !fs::exists(start_marker()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(start_marker()), "x");
}

TEST_F(Transport, ADroppedConnectionIsRetriedAndA200ClearsTheStartFlag) {
  client->link().record_start_attempt();
  // The last field makes the engine break off the answer. The client sees status 200 but an
  // incomplete body, which counts as a failed attempt and is retried.
  engine.add_answer({200, msgpack_of(dict({{"result", 1}})), {}, true});
  engine.add_answer(ok(dict({{"result", 2}})));

  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  EXPECT_EQ(client->send_and_receive(request), dict({{"result", 2}}));
  // A transport error prints its own line and then the retry notice, whereas a bad HTTP status
  // prints the notice alone.
  EXPECT_EQ(lines_of(capture.finish()),
            (std::vector<std::string>{
                "[VTR] CURL Error: Transferred a partial file",
                "[VTR] Cannot connect to VTR... (CURL Error: Transferred a partial file)"}));
  EXPECT_FALSE(client->link().start_attempted());
}

TEST_F(Transport, ExchangesOfTwoThreadsDoNotOverlap) {
  // Each answer is held back for 300 ms, long enough for the second thread to send its request
  // meanwhile if nothing kept the exchanges apart.
  for (int i = 0; i < 2; ++i) engine.add_answer({200, msgpack_of(dict({{"n", i}})), 300ms, false});
  std::vector<Value> answers(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      Value request = dict({{"thread", t}});
      // Each thread writes to its own element of a vector that is already sized, so the answers
      // need no lock.
      answers[static_cast<std::size_t>(t)] = client->send_and_receive(request);
    });
  }
  for (auto& thread : threads) thread.join();

  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Requests are listed as they arrived: the second may reach the engine only after the first was
  // answered. Which thread came first is left open, so the answers are only required to differ.
  EXPECT_GE(requests[1].received, requests[0].answered);
  EXPECT_NE(answers[0], answers[1]);
}

TEST_F(Transport, ADownServerIsTried25TimesWithoutAStartWhenOneWasAttempted) {
  const vtr_test::TestClock clock;
  client = make_client(unused_port(), clock);
  client->set_plugin("Orvanel", "0.2.2");
  // Marks the start as already attempted, which leaves retrying as the only thing the client can
  // do.
  client->link().record_start_attempt();
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  try {
    client->send_and_receive(request);
    ADD_FAILURE() << "no error raised";
  } catch (const VTRErr& e) {
    EXPECT_EQ(e.code, ConnectionFailed);
    EXPECT_EQ(e.message, "Could not reach server.");
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) {
    expected.push_back("[VTR] " + refused);
    expected.push_back("[VTR] Cannot connect to VTR... (" + refused + ")");
  }
  EXPECT_EQ(lines_of(capture.finish()), expected);
  // 25 attempts have 24 gaps between them, so at least 24 * 150 = 3600 ms must pass on the test
  // clock.
  EXPECT_GE(clock.elapsed(), 24 * 150ms);  // paced, not hammered
  // Only an answer with status 200 or a reconnect clears the flag, and neither happened here.
  EXPECT_TRUE(client->link().start_attempted());
  EXPECT_FALSE(fs::exists(start_marker()));
}

TEST_F(Transport, NoAttemptStartsOnceTenSecondsHavePassed) {
  const vtr_test::TestClock clock;
  client = make_client(engine.port(), clock);
  client->set_plugin("Orvanel", "0.2.2");
  client->link().record_start_attempt();
  // Every answer takes 450 ms on the test's clock; the client's clock
  // readings note when each request arrived and when it was answered.
  std::mutex mutex;
  std::vector<std::pair<Clock::duration, Clock::duration>> arrivals;
  engine.set_responder([&](const RecordedRequest&) {
    const Clock::duration received = clock.elapsed();
    // Moves the client's clock while it waits for the answer. 25 such answers alone would take 25
    // * 450 = 11250 ms, so the ten-second limit has to stop the exchange before the attempt count
    // does.
    clock.advance(450ms);
    // The responder runs on the engine's side, not on the test's thread, so the list is locked
    // here and again where it is read.
    std::lock_guard lock(mutex);
    arrivals.emplace_back(received, clock.elapsed());
    return ScriptedAnswer{503, "", {}, false};
  });
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  EXPECT_THROW(client->send_and_receive(request), VTRErr);
  capture.finish();

  std::lock_guard lock(mutex);
  ASSERT_GE(arrivals.size(), 2u);
  // Reaching 25 would mean that the attempt count, not the elapsed time, ended the exchange.
  EXPECT_LT(arrivals.size(), 25u);
  // Attempts are checked against the start of the exchange, which lies just
  // before the first request arrives.
  EXPECT_LE(arrivals.back().first - arrivals.front().first, 10000ms + 500ms);
  // ... and not long before: the last attempt ended after about 10 s.
  EXPECT_GE(arrivals.back().second - arrivals.front().first, 9000ms);
}

TEST_F(Transport, ASilentServerEndsTheExchangeAfterTheStallLimit) {
  // The server reads the request and says nothing for longer than the limit.
  engine.add_answer({200, msgpack_of(dict({{"result", 1}})), 1500ms, false});
  ExchangeOptions options;
  // Limits the time without any byte from the server, unlike time_limit, which bounds the exchange
  // as a whole. The error message differs as well.
  options.stall_limit = 300ms;
  StdoutCapture capture;
  const auto start = Clock::now();
  Value request = dict({{"method", "ping"}});
  const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
  const auto elapsed = Clock::now() - start;

  EXPECT_EQ(e.code, ConnectionFailed);
  EXPECT_EQ(e.message, "Server stopped answering.");
  EXPECT_GE(elapsed, 300ms);
  // Well below the 1500 ms the server takes, so the client cannot have waited for the answer.
  EXPECT_LT(elapsed, 1200ms);
  // Its own line; neither retried nor a reason to start another server.
  EXPECT_EQ(lines_of(capture.finish()),
            std::vector<std::string>{"[VTR] No byte from the server for 300 ms, giving up"});
  EXPECT_FALSE(client->link().start_attempted());
  EXPECT_EQ(starts(), "");
  EXPECT_TRUE(engine.wait_for_requests(1, 2s));
  // A stalled request may still be at work in the server, so exactly one request must have been
  // sent.
  EXPECT_EQ(engine.request_count(), 1u);
}

TEST_F(Transport, TheAbortHookStopsATransferInProgress) {
  client->link().record_start_attempt();
  engine.add_answer({200, msgpack_of(dict({{"result", 1}})), 1500ms, false});
  engine.add_answer(ok(dict({{"result", 2}})));
  int asked = 0;
  const auto start = Clock::now();
  ExchangeOptions options;
  // The hook is polled during the transfer and captures locals by reference, which is fine as the
  // exchange ends before they do. It turns true after 400 ms, so a hook asked only once at the
  // outset would never stop the transfer.
  options.abort = [&] {
    ++asked;
    return Clock::now() - start >= 400ms;
  };
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  // An abort is reported as an empty optional, not as an error, and prints nothing.
  EXPECT_EQ(client->send_and_receive(request, options), std::nullopt);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(capture.finish(), "");

  EXPECT_GE(elapsed, 400ms);
  EXPECT_LT(elapsed, 800ms);  // asked a few times a second, not once
  EXPECT_GE(asked, 3);
  // The client is usable at once: the next exchange gets its own answer.
  Value next = dict({{"method", "ping"}});
  // The aborted answer is still due on the engine's side at this point; it must not be taken for
  // the answer to this request.
  EXPECT_EQ(client->send_and_receive(next), dict({{"result", 2}}));
}

TEST_F(Transport, TheAbortHookEndsTheWaitAfterAServerStart) {
  // The port refuses at once and no start is marked, so the client soon launches the fake server
  // and enters the wait that follows a launch.
  client = make_client(unused_port());
  client->set_plugin("Orvanel", "0.2.2");
  const auto start = Clock::now();
  ExchangeOptions options;
  options.abort = [&] { return Clock::now() - start >= 500ms; };
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  EXPECT_EQ(client->send_and_receive(request, options), std::nullopt);
  const auto elapsed = Clock::now() - start;
  capture.finish();
  EXPECT_LT(elapsed, 1500ms);  // not the 3000 ms wait
  EXPECT_TRUE(client->link().start_attempted());
  // The abort ends the waiting only; the server that was launched keeps running and leaves its
  // marker.
  EXPECT_EQ(starts(), "x");
}

// A client on another port than the default never starts a server on the
// default port, whatever this process's environment says.
TEST_F(Transport, TheServerIsStartedForThePortOfItsClient) {
  // A launched process inherits this variable, so the client has to replace it with its own port;
  // otherwise the port file would read 7007.
  ScopedEnv own_port{"VANTIR_PORT", "7007"};
  const int port = unused_port();
  client = make_client(port);
  client->set_plugin("Orvanel", "0.2.2");
  const auto start = Clock::now();
  ExchangeOptions options;
  options.abort = [&] { return Clock::now() - start >= 500ms; };
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  EXPECT_EQ(client->send_and_receive(request, options), std::nullopt);
  capture.finish();
  // Has to come before started_port(), since starts() is what waits for the interpreter to write
  // its files.
  EXPECT_EQ(starts(), "x");
  EXPECT_EQ(started_port(), std::to_string(port));
}

// A start that fails counts as one: the link is marked, and later failures
// only retry until an answer or a Reconnect.
TEST_F(Transport, AStartThatFailsStillCountsAsAttempted) {
  // With the interpreter gone the launch itself fails, while the rest of the install stays in
  // place.
  fs::remove(tmp / "root/RenderEngine/VANTIR Server.exe");
  client = make_client(unused_port());
  client->set_plugin("Orvanel", "0.2.2");
  // Runs one exchange that is aborted after 500 ms and returns what it printed. The start flag
  // lives in the client's link, so it carries over from one call to the next.
  const auto exchange = [&] {
    const auto start = Clock::now();
    ExchangeOptions options;
    options.abort = [&] { return Clock::now() - start >= 500ms; };
    StdoutCapture capture;
    Value request = dict({{"method", "ping"}});
    EXPECT_EQ(client->send_and_receive(request, options), std::nullopt);
    return capture.finish();
  };
  const auto tried_to_start = [](const std::string& console) {
    return console.find("trying to start it") != std::string::npos;
  };

  const std::string first = exchange();
  EXPECT_TRUE(tried_to_start(first)) << first;
  EXPECT_NE(first.find("[VTR] Could not start the server launcher: "), std::string::npos) << first;
  EXPECT_TRUE(client->link().start_attempted());
  const std::string second = exchange();
  EXPECT_FALSE(tried_to_start(second)) << second;
  // Clears the flag, which permits one more launch attempt although the last one failed.
  client->link().reconnect();
  EXPECT_TRUE(tried_to_start(exchange()));
}

TEST_F(Transport, AnAnswerOverItsLimitIsRefusedAsItArrives) {
  client->link().record_start_attempt();
  const std::string exact = msgpack_of(dict({{"pixels", Value(Value::ByteArray(100000, 1))}}));
  ExchangeOptions options;
  // The limit applies to the encoded body, so it is taken from the message as packed, which is
  // larger than its 100000 pixel bytes.
  options.answer_limit = exact.size();

  // Up to the limit: accepted. The body of a failed attempt never counts.
  engine.add_answer({503, std::string(exact.size() * 3, 'x'), {}, false});
  engine.add_answer({200, exact, {}, false});
  Value request = dict({{"method", "ping"}});
  StdoutCapture quiet;
  const auto answer = client->send_and_receive(request, options);
  quiet.finish();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->get("pixels").bytes().size(), 100000u);

  // One byte over, with and without the length announced up front.
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    if (announced) {
      engine.add_answer({200, exact + "x", {}, false});
    } else {
      engine.set_responder([&](const RecordedRequest&) {
        ScriptedAnswer chunked{200, exact + "x", {}, false};
        // A chunked answer has no Content-Length, so the excess shows only when the bytes received
        // are counted. With the length announced, it is known from the header.
        chunked.chunked = true;
        return chunked;
      });
    }
    StdoutCapture capture;
    Value again = dict({{"method", "ping"}});
    const VTRErr e = error_of([&] { client->send_and_receive(again, options); });
    // Too large an answer raises the same code as an unreadable one. The single console line shows
    // that it is not retried.
    EXPECT_EQ(e.code, ErrorDecodingMessage);
    EXPECT_EQ(e.message, "Answer larger than " + std::to_string(exact.size()) + " bytes");
    EXPECT_EQ(lines_of(capture.finish()),
              std::vector<std::string>{"[VTR] Answer refused: larger than " +
                                       std::to_string(exact.size()) + " bytes"});
  }
}

TEST_F(Transport, ATimeLimitBoundsTheExchangeAndNeverStartsTheServer) {
  // A server that answers too late, then one that is down.
  engine.add_answer({200, msgpack_of(dict({{"result", 1}})), 1500ms, false});
  ExchangeOptions options;
  options.time_limit = 300ms;
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down);
    // The second round keeps the same options but meets a refused connection, which would
    // otherwise lead to a launch.
    if (down) {
      client = make_client(unused_port());
      client->set_plugin("Orvanel", "0.2.2");
    }
    StdoutCapture capture;
    const auto start = Clock::now();
    Value request = dict({{"method", "abort_request"}});
    const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
    const auto elapsed = Clock::now() - start;
    capture.finish();
    EXPECT_EQ(e.code, ConnectionFailed);
    EXPECT_EQ(e.message, "Could not reach server.");
    // Holds for the refused port too: the client does not give up at the first failure but uses up
    // nearly all of its 300 ms.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 700ms);
    EXPECT_FALSE(client->link().start_attempted());
  }
  EXPECT_EQ(starts(), "");
}

TEST_F(Transport, ATimeLimitAlsoBoundsTheWaitForTheRequestLock) {
  engine.add_answer({200, msgpack_of(dict({{"result", 1}})), 1000ms, false});
  std::thread holder([&] {
    Value request = dict({{"method", "slow"}});
    client->send_and_receive(request);
  });
  std::this_thread::sleep_for(200ms);  // the holder's exchange is under way
  ExchangeOptions options;
  options.time_limit = 200ms;
  const auto start = Clock::now();
  Value request = dict({{"method", "abort_request"}});
  const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
  // The holder keeps the lock for about another 800 ms, so returning within 500 ms shows that the
  // wait for the lock counts against the limit.
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(e.code, ConnectionFailed);
  // Joined before the count is read, so that the holder's exchange is complete and the one request
  // seen is its own.
  holder.join();
  EXPECT_EQ(engine.request_count(), 1u);  // the limited request never went out
}

TEST_F(Transport, AReconnectPressDuringTheRetriesDoesNotStartTheServerAgain) {
  const vtr_test::TestClock clock;
  client = make_client(engine.port(), clock);
  client->set_plugin("Orvanel", "0.2.2");
  // The user presses Reconnect during every attempt of the exchange; the
  // first three are refused.
  std::atomic<int> attempts{0};
  engine.set_responder([&](const RecordedRequest&) {
    // Runs while the client is waiting for this very answer, so reconnect() must return without
    // waiting for the exchange to end. It clears the start flag each time, yet the exchange may
    // launch only once, so the flag alone cannot decide that.
    client->link().reconnect();
    // attempts++ yields the old value: 0, 1 and 2 are refused and the fourth request is answered.
    // It is atomic because the engine's side changes it.
    return attempts++ < 3 ? ScriptedAnswer{503, "", {}, false} : ok(dict({{"result", "up"}}));
  });
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  const Value answer = client->send_and_receive(request);
  const auto lines = lines_of(capture.finish());

  EXPECT_EQ(answer, dict({{"result", "up"}}));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("trying to start it") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(starts(), "x");
}

TEST(CurlGlobal, AClientWhoseSetUpFailedTakesNoCountWithIt) {
  // Not part of the fixture, whose own client would hold a count; this test needs to begin with no
  // user of libcurl.
  ASSERT_EQ(detail::curl_global_users(), 0);
  detail::replace_curl_global_init(+[](long) { return CURLE_FAILED_INIT; });
  StdoutCapture capture;
  auto failed = std::make_unique<Rest>();
  detail::replace_curl_global_init(nullptr);
  EXPECT_EQ(lines_of(capture.finish()),
            (std::vector<std::string>{"CURL GLOBAL INIT FAILED: Failed initialization",
                                      "Failed to initialize cURL globally"}));
  EXPECT_EQ(detail::curl_global_users(), 0);

  auto working = make_client();
  EXPECT_EQ(detail::curl_global_users(), 1);
  // The failed client was never counted, so destroying it must not lower the count; going from 1
  // to 0 here would release libcurl under the working client.
  failed.reset();
  EXPECT_EQ(detail::curl_global_users(), 1);  // the working client still holds libcurl
  working.reset();
  EXPECT_EQ(detail::curl_global_users(), 0);
}

}  // namespace
}  // namespace VTR
