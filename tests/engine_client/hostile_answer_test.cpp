// Answers a hostile engine could give, from a loopback listener: bodies that
// would take gigabytes to decode, an announced size that never arrives, and
// drips that keep an exchange alive without ever finishing it, trailers
// without end, and answers meant for another request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostile_listener.h"
#include "memory_probe.h"
#include "orvanel/testing/stdout_capture.h"
#include "test_util.h"
#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "vtr/repr.h"
#include "vtr/rest.h"
#include "wire_helpers.h"

namespace VTR {
namespace {

using namespace orvanel::testing;
using namespace std::chrono_literals;
using vtr_test::HostileListener;
using vtr_test::HostilePlan;
using vtr_test::http_head;
using Clock = std::chrono::steady_clock;
using vtr_test::error_of;

constexpr std::size_t MiB = std::size_t{1} << 20;

std::string big_endian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// A client of the listener that never starts a server.
std::unique_ptr<Rest> client_of(const HostileListener& listener) {
  auto client = make_client(listener.port());
  client->set_plugin("Orvanel", "0.2.2");
  client->link().record_start_attempt();
  return client;
}

TEST(HostileAnswer, AnElementBombIsRefusedAndItsRoomGivenBack) {
  const std::uint32_t nils = 32u << 20;
  HostileListener listener({.head = http_head(5 + std::size_t{nils}) + "\xdd" + big_endian32(nils),
                            .fill = "\xc0",
                            .fill_bytes = nils});
  auto client = client_of(listener);
  const std::size_t committed_before = vtr_test::committed_bytes();
  vtr_test::PeakMemory peak;
  StdoutCapture capture;
  const VTRErr e = error_of([&] { function_exists(*client, "user_changed_param"); });
  const std::size_t peak_growth = peak.peak_growth();
  const std::size_t committed_after = vtr_test::committed_bytes();

  EXPECT_EQ(e.code, ErrorDecodingMessage);
  EXPECT_EQ(e.message, "Answer of more than 65536 elements");
  EXPECT_EQ(lines_of(capture.finish()),
            std::vector<std::string>{"[VTR] Answer refused: more than 65536 elements"});
  EXPECT_EQ(listener.connections(), 1);  // refused, not retried
  if (vtr_test::kMemoryIsMeasurable) {
    // The body itself, and nothing built for its 33 million elements.
    EXPECT_LT(peak_growth, nils + 16 * MiB);
    EXPECT_LT(committed_after, committed_before + 8 * MiB) << "the body's room is given back";
  }
}

TEST(HostileAnswer, AnAnswerThatBreaksOffGivesBackTheRoomItAnnounced) {
  HostileListener listener({.head = http_head(256 * MiB) + std::string(64, '\xc0')});
  auto client = client_of(listener);
  ExchangeOptions options;
  options.time_limit = 1000ms;  // attempts are retried until then
  const std::size_t committed_before = vtr_test::committed_bytes();
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
  const std::string console = capture.finish();
  const std::size_t committed_after = vtr_test::committed_bytes();

  EXPECT_EQ(e.code, ConnectionFailed);
  EXPECT_NE(console.find("[VTR] CURL Error: Transferred a partial file"), std::string::npos);
  EXPECT_GE(listener.connections(), 2);
  if (vtr_test::kMemoryIsMeasurable) {
    EXPECT_LT(committed_after, committed_before + 8 * MiB);
  }
}

// A drip sends just enough to keep the stall limit away; the rate floor
// ends it once the grace has passed (with a stall limit of a second, the
// grace is a second too).
TEST(HostileAnswer, ADripEndsAtTheRateFloor) {
  const struct {
    const char* what;
    HostilePlan plan;
  } cases[] = {
      {"a body after its headers",
       {.head = http_head(MiB) + std::string(16, '\xc0'), .fill = "\xc0", .drip_every = 100ms}},
      {"header lines",
       {.head = "HTTP/1.1 200 OK\r\n", .fill = "X-Drip: 1\r\n", .drip_every = 100ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileListener listener(c.plan);
    auto client = client_of(listener);
    ExchangeOptions options;
    options.stall_limit = 1000ms;
    StdoutCapture capture;
    const Clock::time_point start = Clock::now();
    Value request = dict({{"method", "ping"}});
    const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(e.code, ConnectionFailed);
    EXPECT_EQ(e.message, "Server answers too slowly.");
    EXPECT_EQ(
        lines_of(capture.finish()),
        std::vector<std::string>{"[VTR] Answer slower than 1048576 bytes a second, giving up"});
    EXPECT_GE(elapsed, 1000ms);  // not before the grace
    EXPECT_EQ(listener.connections(), 1);
  }
}

// A request read a little at a time moves, and no answer has begun: the
// deadline (the stall limit, the grace and every byte at the floor) ends it.
// The kernel lets the client write again only once a large part of its send
// buffer has drained, so the reader must be quick enough for that to happen
// well within the stall limit.
TEST(HostileAnswer, ARequestReadTooSlowlyEndsAtTheDeadline) {
  HostileListener listener({.read_piece = 64 * 1024, .read_every = 10ms});
  auto client = client_of(listener);
  ExchangeOptions options;
  options.stall_limit = 3000ms;
  options.transfer_floor = 64 * MiB;  // 32 MiB at the floor: half a second
  Value request = dict({{"method", "ping"}, {"pixels", Value(Value::ByteArray(32 * MiB, 7))}});
  StdoutCapture capture;
  const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
  const auto lines = lines_of(capture.finish());

  EXPECT_EQ(e.code, ConnectionFailed);
  EXPECT_EQ(e.message, "Server answers too slowly.");
  ASSERT_EQ(lines.size(), 1u);
  const std::string sent =
      "[VTR] Exchange of " + std::to_string(msgpack_of(request).size()) + " bytes not done in ";
  EXPECT_EQ(lines[0].rfind(sent, 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::string(" ms, giving up").size()),
            " ms, giving up");
}

// Headers, interim answers and trailers count against one bound: a body of
// one byte followed by trailer lines without end is refused once they pass
// it, long before the exchange's own time runs out.
TEST(HostileAnswer, EndlessTrailersEndAtTheHeaderBound) {
  const std::string line = "X-Trailer: " + std::string(1011, 'a') + "\r\n";  // 1 KiB a line
  HostileListener listener({.head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-msgpack\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n1\r\n\xc0\r\n0\r\n",
                            .fill = line,
                            .fill_bytes = std::size_t{64} << 30});
  auto client = client_of(listener);
  ExchangeOptions options;
  options.time_limit = 5000ms;  // what ends it when nothing else does
  vtr_test::PeakMemory peak;
  StdoutCapture capture;
  Value request = dict({{"method", "ping"}});
  const VTRErr e = error_of([&] { client->send_and_receive(request, options); });
  const std::size_t peak_growth = peak.peak_growth();

  EXPECT_EQ(e.code, ConnectionFailed);
  EXPECT_EQ(e.message, "Answer headers larger than 1048576 bytes");
  EXPECT_EQ(lines_of(capture.finish()),
            std::vector<std::string>{
                "[VTR] Answer refused: headers, interim answers and trailers over 1048576 bytes"});
  EXPECT_EQ(listener.connections(), 1);  // refused, not retried
  if (vtr_test::kMemoryIsMeasurable) {
    EXPECT_LT(peak_growth, 32 * MiB);
  }
}

// What a stand-in sends on the first connection is not an answer the client
// may keep the connection after; a second answer follows 200 ms later on
// it. Later connections get a proper answer. The late answer must never
// reach another exchange: the connection is closed, and the next exchange
// (or attempt) opens a fresh one.
TEST(HostileAnswer, ALateAnswerNeverReachesTheNextExchange) {
  const auto answer_of = [](const char* result) {
    const std::string body = msgpack_of(dict({{"result", result}}));
    return http_head(body.size()) + body;
  };
  const std::string late = answer_of("late");
  const struct {
    const char* what;
    std::string head;
    // What each exchange ends with: the result's text, or "refused".
    std::vector<std::string> outcomes;
  } cases[] = {
      {"an empty answer, which fails to decode", http_head(0), {"refused", "fresh"}},
      {"a 503, retried within the exchange",
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
       {"fresh"}},
      {"an answer with the next one right behind it",
       answer_of("first") + late,
       {"first", "fresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileListener listener(
        {.head = c.head, .fill = late, .drip_every = 200ms, .later_head = answer_of("fresh")});
    auto client = client_of(listener);
    StdoutCapture capture;
    std::vector<std::string> outcomes;
    for (std::size_t exchange = 0; exchange < c.outcomes.size(); ++exchange) {
      Value request = dict({{"method", "ping"}});
      try {
        outcomes.push_back(client->send_and_receive(request).get_string("result", "?"));
      } catch (const VTRErr& e) {
        EXPECT_EQ(e.code, ErrorDecodingMessage) << e.message;
        outcomes.push_back("refused");
      }
    }
    capture.finish();
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(listener.connections(), 2);
  }
}

// Where an answer names the request it answers, it must be this one.
TEST(HostileAnswer, AnAnswerForAnotherRequestIsRefused) {
  const struct {
    const char* what;
    Value echoed;
    bool taken;
  } cases[] = {
      {"this request", Value("mine"), true},
      {"another request", Value("theirs"), false},
      {"not a text", Value(7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = msgpack_of(dict({{"request_id", c.echoed}, {"result", 1}}));
    const std::string next = msgpack_of(dict({{"result", 2}}));
    HostileListener listener(
        {.head = http_head(body.size()) + body, .later_head = http_head(next.size()) + next});
    auto client = client_of(listener);
    Value request = dict({{"method", "ping"}, {"request_id", "mine"}});
    if (c.taken) {
      EXPECT_EQ(client->send_and_receive(request), dict({{"request_id", "mine"}, {"result", 1}}));
      continue;
    }
    StdoutCapture capture;
    const VTRErr e = error_of([&] { client->send_and_receive(request); });
    EXPECT_EQ(e.code, ErrorDecodingMessage);
    EXPECT_EQ(e.message, "Answer for request " + repr(c.echoed) + ", not 'mine'");
    EXPECT_EQ(lines_of(capture.finish()),
              std::vector<std::string>{"[VTR] Answer refused: it names request " + repr(c.echoed) +
                                       ", not 'mine'"});
    // The connection it came on is not used again.
    Value next_request = dict({{"method", "ping"}});
    EXPECT_EQ(client->send_and_receive(next_request), dict({{"result", 2}}));
    EXPECT_EQ(listener.connections(), 2);
  }
}

// An answer that comes in pieces, with pauses, well above the floor, is
// taken whole under the client's own limits.
TEST(HostileAnswer, AnAnswerInPiecesAboveTheFloorIsTakenWhole) {
  const std::uint32_t size = 4 * MiB;
  HostileListener listener({.head = http_head(5 + std::size_t{size}) + "\xc6" + big_endian32(size),
                            .fill = std::string(64 * 1024, 'x'),
                            .drip_every = 20ms});
  auto client = client_of(listener);
  Value request = dict({{"method", "ping"}});
  const Value answer = client->send_and_receive(request);
  ASSERT_EQ(answer.kind(), Value::Kind::Bytes);
  EXPECT_EQ(answer.bytes().size(), size);
}

}  // namespace
}  // namespace VTR
