// The other end of the child-process tests, for POSIX and Windows alike.
//   child_peer emit N        writes N pattern bytes to standard output
//   child_peer count FILE    reads standard input to its end, writes
//                            "<bytes> <sum of the bytes>" to FILE
//   child_peer streams N     writes N pattern bytes to each of standard
//                            output and error, in turns, then exits with 3
//   child_peer exit N        exits with N at once, reading nothing
//   child_peer hang          sleeps for a minute
// The pattern holds letters only, which no text mode of a C runtime changes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

char pattern_byte(std::size_t index) {
  return static_cast<char>('a' + index % 26);
}

void write_pattern(std::FILE* to, std::size_t from, std::size_t count) {
  std::vector<char> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = pattern_byte(from + i);
  std::fwrite(bytes.data(), 1, bytes.size(), to);
}

int count(const char* file) {
  std::uint64_t bytes = 0;
  std::uint32_t sum = 0;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    bytes += got;
    for (std::size_t i = 0; i < got; ++i) sum += static_cast<unsigned char>(buffer[i]);
  }
  std::FILE* out = std::fopen(file, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%llu %lu", static_cast<unsigned long long>(bytes),
               static_cast<unsigned long>(sum));
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const char* argument = argc > 2 ? argv[2] : "0";
  if (mode == "emit") {
    write_pattern(stdout, 0, std::strtoul(argument, nullptr, 10));
    return 0;
  }
  if (mode == "count") return count(argument);
  if (mode == "streams") {
    const std::size_t total = std::strtoul(argument, nullptr, 10);
    constexpr std::size_t kChunk = 4096;
    for (std::size_t at = 0; at < total; at += kChunk) {
      const std::size_t n = total - at < kChunk ? total - at : kChunk;
      write_pattern(stdout, at, n);
      std::fflush(stdout);
      write_pattern(stderr, at, n);
      std::fflush(stderr);
    }
    return 3;
  }
  if (mode == "exit") return std::atoi(argument);
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  return 2;
}
