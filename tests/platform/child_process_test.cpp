/*
 * Runs child_peer as a real child process to check ChildProcess and run_captured, from the start
 * through the pipes to the exit status. The test rebuilds with pattern() the bytes that the peer
 * writes, and for bytes sent the other way it compares the count and sum that the peer reports.
 * Transfers of 3 MiB make both ends work at the same time, since a pipe holds far less. Other
 * cases cover a child that stops reading, one that is terminated and a program that cannot be
 * found.
 */
#include "orvanel/platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanel/platform/interrupt.h"
#include "orvanel/testing/temp_folder.h"

namespace orvanel::platform {
namespace {

using testing::TempFolder;

const std::string peer = ORVANEL_CHILD_PEER;

// Must stay in step with pattern_byte in child_peer.cpp. The offset lets a check go on in the
// middle of the stream: pattern(1000, n) begins with 'm', because 1000 % 26 is 12.
std::string pattern(std::size_t from, std::size_t count) {
  std::string text(count, '\0');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + (from + i) % 26);
  return text;
}

// More than any pipe buffer of either system holds: a side that waited for
// the other to finish first would never return.
constexpr std::size_t kBeyondPipeBuffers = 3 << 20;

TEST(ChildProcess, ReadsAChildsWholeOutputInPiecesOfAnySize) {
  ChildProcess child({peer, "emit", std::to_string(kBeyondPipeBuffers)},
                     ChildProcess::Pipe::from_child);
  std::string first(1000, '\0');
  EXPECT_EQ(child.read_full(first.data(), first.size()), first.size());
  EXPECT_EQ(first, pattern(0, 1000));
  const std::string rest = child.read_rest();
  EXPECT_EQ(rest.size(), kBeyondPipeBuffers - 1000);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of letters.
  EXPECT_TRUE(rest == pattern(1000, kBeyondPipeBuffers - 1000));
  // At the end of the output a read gets what there is, here nothing.
  char more[16];
  EXPECT_EQ(child.read_full(more, sizeof more), 0u);
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, WritesEverythingToAChildAndItSeesTheEndWhenThePipeCloses) {
  TempFolder tmp;
  const std::string report = tmp / "count";
  ChildProcess child({peer, "count", report}, ChildProcess::Pipe::to_child);
  const std::string data = pattern(0, kBeyondPipeBuffers);
  ASSERT_TRUE(child.write_all(data.data(), data.size()));
  EXPECT_EQ(child.wait(), 0);  // closes the pipe first, or the child would wait for ever
  std::uint32_t sum = 0;
  for (const char c : data) sum += static_cast<unsigned char>(c);
  // The peer closes its report before it exits, so the file is complete once wait() has returned.
  // The sum stays far below 2^32, at most 122 for each of 3145728 bytes.
  EXPECT_EQ(testing::read_file(report), std::to_string(data.size()) + " " + std::to_string(sum));
}

TEST(ChildProcess, AWriteToAChildThatStoppedReadingFailsInsteadOfEndingUs) {
  // On POSIX a write to a pipe without a reader raises SIGPIPE, which by default ends the process,
  // here the whole test program.
  ignore_broken_pipes();
  ChildProcess child({peer, "exit", "0"}, ChildProcess::Pipe::to_child);
  const std::string data = pattern(0, kBeyondPipeBuffers);
  bool written = true;
  // The first writes may land in the pipe before the child has gone.
  for (int i = 0; i < 20 && written; ++i) written = child.write_all(data.data(), data.size());
  EXPECT_FALSE(written);
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, WaitGivesTheExitStatusOnceAndThenAgain) {
  for (const int status : {0, 1, 42}) {
    SCOPED_TRACE(status);
    ChildProcess child({peer, "exit", std::to_string(status)}, ChildProcess::Pipe::none);
    EXPECT_EQ(child.wait(), status);
    EXPECT_EQ(child.wait(), status);
  }
}

TEST(ChildProcess, ATerminatedChildEndsWithTheStatusOfSigterm) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  ChildProcess child({peer, "hang"}, ChildProcess::Pipe::from_child);
  child.terminate();
  EXPECT_EQ(child.wait(), 128 + 15);
  // A child still running when its owner goes is ended, not waited for.
  { ChildProcess forgotten({peer, "hang"}, ChildProcess::Pipe::from_child); }
  // Each hanging child sleeps for a minute, so staying under 20 seconds shows that neither was
  // left to finish by itself.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST(ChildProcess, AProgramThatCannotBeFoundIsAnErrorThatNamesIt) {
  const std::vector<std::string> missing{"orvanel-no-such-program"};
  for (const auto pipe : {ChildProcess::Pipe::none, ChildProcess::Pipe::from_child}) {
    try {
      ChildProcess child(missing, pipe);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      // rfind with position 0 matches at the start of the text only. What follows the colon is
      // left open and shown on failure.
      EXPECT_EQ(std::string(e.what()).rfind("cannot start orvanel-no-such-program: ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_THROW(run_captured(missing), std::runtime_error);
}

TEST(RunCaptured, KeepsBothStreamsApartAndDrainsThemTogether) {
  // The peer fills both streams in turns of 4096 bytes. A caller that read one of them to its end
  // first would leave the peer stuck on the other, and both would wait for ever.
  const CapturedRun run = run_captured({peer, "streams", std::to_string(kBeyondPipeBuffers)});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out.size(), kBeyondPipeBuffers);
  EXPECT_EQ(run.err.size(), kBeyondPipeBuffers);
  EXPECT_TRUE(run.out == pattern(0, kBeyondPipeBuffers));
  EXPECT_TRUE(run.err == pattern(0, kBeyondPipeBuffers));
}

TEST(RunCaptured, GivesTheStatusOfAProgramWithoutOutput) {
  for (const int status : {0, 7}) {
    SCOPED_TRACE(status);
    const CapturedRun run = run_captured({peer, "exit", std::to_string(status)});
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace orvanel::platform
