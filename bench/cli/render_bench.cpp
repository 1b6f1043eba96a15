// orvanel-render on a 1920x1080 uncompressed clip against the stand-in
// engine (a render job of fixed latency that costs no CPU), at 1, 2, 4 and 8
// frames in flight, once with a stand-in that answers polls at once and once
// with one that holds them as the reference engine does; the CPU time every
// frame cost, and the frame rate the machine's cores allow at that cost; and
// the program's input and output pipes against a bare ffmpeg decode and
// encode of the same frames, measured in the same run.
// Prints the figures and their ratios to the targets; asserts nothing.
//
//   unshare -n sh -c 'ip link set lo up && build/bench/cli/cli_render_bench [frames] [latency_ms]'
//
// The stand-in takes port 7007, hence the network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "standin_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kWorldFrameBytes = std::size_t{kWidth} * kHeight * 4;   // ARGB
constexpr std::size_t kEngineFrameBytes = std::size_t{kWidth} * kHeight * 3;  // RGB
// The reference engine's longest hold of a poll.
constexpr long kPollHold = 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

fs::path own_folder() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// -------------------------------------------------------------- transport floor
// A raw loopback round trip of one frame's bytes each way, plus a memcpy of
// the answer: what no HTTP exchange can undercut.
double transport_floor_ms(std::size_t bytes, int rounds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("floor: cannot listen");
  }
  auto transfer = [](int fd, char* data, std::size_t n, bool sending) {
    while (n > 0) {
      const ssize_t done = sending ? ::send(fd, data, n, MSG_NOSIGNAL) : ::recv(fd, data, n, 0);
      if (done <= 0) return false;
      data += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  };
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(bytes, 1);
    while (transfer(fd, buffer.data(), bytes, false) && transfer(fd, buffer.data(), bytes, true)) {
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<char> out(bytes, 2), in(bytes), copy(bytes);
  std::vector<double> samples;
  for (int i = 0; i < rounds + 2; ++i) {
    const auto start = Clock::now();
    transfer(fd, out.data(), bytes, true);
    transfer(fd, in.data(), bytes, false);
    std::memcpy(copy.data(), in.data(), bytes);
    if (i >= 2) samples.push_back(ms_since(start));
  }
  ::close(fd);
  peer.join();
  ::close(listener);
  return median(samples);
}

// -------------------------------------------------------------- bare ffmpeg
bool read_full(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_full(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Per frame: reading the clip's frames in the world's layout from a bare
// ffmpeg decode, from the first frame to the end.
double bare_decode_ms(const fs::path& clip, int frames) {
  const std::string command = "ffmpeg -v error -nostdin -i '" + clip.string() +
                              "' -map 0:v:0 -f rawvideo -pix_fmt argb pipe:1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<char> frame(kWorldFrameBytes);
  int got = 0;
  Clock::time_point first;
  while (read_full(::fileno(pipe), frame.data(), frame.size())) {
    if (got++ == 0) first = Clock::now();
  }
  const double ms = ms_since(first);
  ::pclose(pipe);
  if (got != frames) throw std::runtime_error("bare decode read " + std::to_string(got));
  return ms / (got - 1);
}

// Per frame: writing frames in the world's layout to a bare ffmpeg that
// stores them as the program's output does, to its end.
double bare_encode_ms(const fs::path& out, int frames) {
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt argb -s " +
                              std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              " -r 25 -i pipe:0 '" + out.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "w");
  std::vector<char> frame(kWorldFrameBytes, 7);
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) write_full(::fileno(pipe), frame.data(), frame.size());
  ::pclose(pipe);
  const double ms = ms_since(start);
  fs::remove(out);
  return ms / frames;
}

// -------------------------------------------------------------- orvanel-render
// An uncompressed test clip of the given size, made once beside the program.
fs::path test_clip(const fs::path& folder, int width, int height, int frames) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const fs::path clip =
      folder / ("clip_" + std::to_string(height) + "p_" + std::to_string(frames) + ".nut");
  if (!fs::exists(clip)) {
    run_or_throw("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + size +
                 ":rate=25 -frames:v " + std::to_string(frames) +
                 " -c:v rawvideo -pix_fmt rgb24 '" + clip.string() + "'");
  }
  return clip;
}

// orvanel-render's exit status and everything it printed, with --timing.
struct RenderOutput {
  int status = 0;
  std::string text;
};

RenderOutput run_program(const fs::path& render, const fs::path& clip, const fs::path& out,
                         int threads) {
  const std::string command = "'" + render.string() + "' --quiet --timing --threads " +
                              std::to_string(threads) + " '" + clip.string() + "' '" +
                              out.string() + "' 2>&1";
  RenderOutput output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.text.append(buffer, n);
  output.status = ::pclose(pipe);
  fs::remove(out);
  return output;
}

// Each frame's time in the render commands and when it was collected, in
// output order, from the --timing lines.
struct FrameTimes {
  std::vector<double> render_ms, collected_ms;
};

FrameTimes frame_times(const std::string& text) {
  static const std::regex frame_line(
      R"(timing: frame \d+: ([\d.]+) ms in render, collected at ([\d.]+) ms)");
  FrameTimes times;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), frame_line);
       it != std::sregex_iterator(); ++it) {
    times.render_ms.push_back(std::stod((*it)[1]));
    times.collected_ms.push_back(std::stod((*it)[2]));
  }
  return times;
}

double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct RenderRun {
  int frames = 0;
  double render_ms = 0;  // per frame, inside the render commands
  double input_ms = 0;   // per frame, reading the input
  double output_ms = 0;  // per frame, writing the output
  double wall_ms = 0;    // first frame read to output closed
  // Per frame once the pipeline is full: from the collection of the first
  // quarter's last frame to that of the last frame. The wall time also holds
  // the decoder's start, the first frames' fresh pages and the encoder's end.
  double steady_ms = 0;
  double program_cpu_ms = 0;  // the run's: orvanel-render and its ffmpeg children
  double engine_cpu_ms = 0;   // the run's: the stand-in (this process)
  double fps() const { return 1000.0 / steady_ms; }
};

// CPU per frame once running: the difference between a long and a short run
// of the same settings over the difference in frames, so that the starts
// (processes, libraries, fresh pages) drop out.
struct CpuPerFrame {
  double program_ms = 0;
  double engine_ms = 0;
  double total() const { return program_ms + engine_ms; }
};

CpuPerFrame cpu_per_frame(const RenderRun& longer, const RenderRun& shorter) {
  const double frames = longer.frames - shorter.frames;
  return {(longer.program_cpu_ms - shorter.program_cpu_ms) / frames,
          (longer.engine_cpu_ms - shorter.engine_cpu_ms) / frames};
}

RenderRun run_render(const fs::path& render, const fs::path& clip, const fs::path& out,
                     int threads) {
  const double children_before = cpu_ms(RUSAGE_CHILDREN);
  const double self_before = cpu_ms(RUSAGE_SELF);
  const RenderOutput output = run_program(render, clip, out, threads);
  const double children_cpu = cpu_ms(RUSAGE_CHILDREN) - children_before;
  const double self_cpu = cpu_ms(RUSAGE_SELF) - self_before;
  static const std::regex summary(
      R"(timing: (\d+) frames?: [\d.]+ ms in render \(([\d.]+) ms per frame\), ([\d.]+) ms reading input, ([\d.]+) ms writing output, ([\d.]+) ms in all)");
  std::smatch match;
  if (output.status != 0 || output.text.find("message panel") != std::string::npos ||
      !std::regex_search(output.text, match, summary)) {
    throw std::runtime_error("orvanel-render failed:\n" + output.text);
  }
  RenderRun run;
  run.frames = std::stoi(match[1]);
  run.render_ms = std::stod(match[2]);
  run.input_ms = std::stod(match[3]) / run.frames;
  run.output_ms = std::stod(match[4]) / run.frames;
  run.wall_ms = std::stod(match[5]);
  run.program_cpu_ms = children_cpu;
  run.engine_cpu_ms = self_cpu;
  const std::vector<double> collected = frame_times(output.text).collected_ms;
  if (collected.size() != static_cast<std::size_t>(run.frames) || run.frames < 8) {
    throw std::runtime_error("orvanel-render's timing lists no frames:\n" + output.text);
  }
  const std::size_t from = collected.size() / 4 - 1;
  run.steady_ms = (collected.back() - collected[from]) / double(collected.size() - 1 - from);
  return run;
}

struct Table {
  std::vector<RenderRun> runs;
  std::vector<CpuPerFrame> cpu;
  std::vector<double> bare_in, bare_out;
  orvanel::bench::StandinEngine::Counts counts;
};

Table run_table(const fs::path& render, const fs::path& clip, const fs::path& short_clip,
                int frames, const fs::path& home, long latency, long hold) {
  orvanel::bench::StandinEngine engine(7007, std::chrono::milliseconds(latency),
                                       std::chrono::milliseconds(hold));
  Table table;
  std::printf(
      "threads    fps  ideal  ms/frame  wall fps  render  input  output  cpu ms/frame "
      "once running (program + engine)\n");
  for (int threads : {1, 2, 4, 8}) {
    // The bare pipes are measured beside every run, so that all see the
    // same load on a shared machine.
    table.bare_in.push_back(bare_decode_ms(clip, frames));
    table.bare_out.push_back(bare_encode_ms(home / "bare.rgb", frames));
    const RenderRun run = run_render(render, clip, home / "out.rgb", threads);
    const CpuPerFrame cpu =
        cpu_per_frame(run, run_render(render, short_clip, home / "out.rgb", threads));
    table.runs.push_back(run);
    table.cpu.push_back(cpu);
    std::printf("%7d %6.2f %6.2f %9.2f %9.2f %7.2f %6.2f %7.2f %7.1f + %.1f\n", threads, run.fps(),
                threads * 1000.0 / latency, run.steady_ms, run.frames / run.wall_ms * 1000,
                run.render_ms, run.input_ms, run.output_ms, cpu.program_ms, cpu.engine_ms);
  }
  table.counts = engine.counts();
  const auto& counts = table.counts;
  std::printf("stand-in: %ld calls, %.1f polls and %.1f progress queries per call\n", counts.calls,
              counts.calls ? double(counts.polls) / counts.calls : 0.0,
              counts.calls ? double(counts.progress_queries) / counts.calls : 0.0);
  return table;
}

void print_targets(const Table& table, long latency, double floor) {
  const auto& runs = table.runs;
  const RenderRun& one = runs.front();
  const double cores = std::thread::hardware_concurrency();
  const int ns[] = {2, 4, 8};
  for (std::size_t i = 0; i < 3; ++i) {
    const int n = ns[i];
    const double goal = (n == 8 ? 0.75 : 0.9);
    const RenderRun& run = runs[i + 1];
    // The frame rate the machine's cores allow at this setting's CPU cost
    // per frame.
    const double cpu = table.cpu[i + 1].total();
    std::printf(
        "  fps(%d) / (%d x fps(1)) = %.2f (target >= %.2f); %d x fps(1) needs %.1f "
        "cores at %.1f ms CPU per frame, the machine has %.0f (ceiling %.1f fps)\n",
        n, n, run.fps() / (n * one.fps()), goal, n, n * one.fps() * cpu / 1000.0, cpu, cores,
        cores * 1000.0 / cpu);
  }
  const double bound = latency + 2 * floor + 5;
  std::printf(
      "  one-thread frame time %.1f ms, bound latency + 2 x floor + 5 = %.1f ms: "
      "%.2f of the bound (target <= 1)\n",
      one.steady_ms, bound, one.steady_ms / bound);
}

// The render commands' time for each frame of a 3840x2160 clip, one frame
// at a time, against a stand-in that answers at once: the first frame's pages
// are all fresh, the later frames reuse the kept blocks.
void first_frame_figures(const fs::path& render, const fs::path& folder, const fs::path& home) {
  constexpr int kFrames = 6;
  const fs::path clip = test_clip(folder, 3840, 2160, kFrames);
  orvanel::bench::StandinEngine engine(7007, std::chrono::milliseconds(0));
  // Fresh pages cost what the kernel has at hand at the moment (huge pages
  // or not), so the run is repeated and the medians printed.
  constexpr int kRuns = 5;
  std::vector<double> first, later, first_collected;
  for (int run = 0; run < kRuns; ++run) {
    const RenderOutput output = run_program(render, clip, home / "out_2160p.rgb", 1);
    const FrameTimes times = frame_times(output.text);
    const std::vector<double>& ms = times.render_ms;
    if (output.status != 0 || ms.size() != kFrames)
      throw std::runtime_error("4K run failed:\n" + output.text);
    first_collected.push_back(times.collected_ms.front());
    first.push_back(ms.front());
    later.push_back(median(std::vector<double>(ms.begin() + 1, ms.end())));
  }
  std::printf(
      "first frame of a 3840x2160 clip, stand-in answering at once (medians of %d runs): "
      "%.1f ms in render, later frames %.1f ms: %.2fx; first frame collected %.1f ms after "
      "the run began\n\n",
      kRuns, median(first), median(later), median(first) / median(later), median(first_collected));
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(32, std::atoi(argv[1])) : 96;
  const long latency = argc > 2 ? std::atol(argv[2]) : 100;
  try {
    const fs::path folder = own_folder();
    const fs::path render = folder / ".." / ".." / "host" / "orvanel-render";
    const fs::path clip = test_clip(folder, kWidth, kHeight, frames);
    const fs::path short_clip = test_clip(folder, kWidth, kHeight, frames / 4);
    // The plug-in's log and settings go to a folder of their own.
    const fs::path home =
        fs::temp_directory_path() / ("orvanel_render_bench_" + std::to_string(::getpid()));
    fs::create_directories(home / "tmp");
    ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);

    first_frame_figures(render, folder, home);
    const double floor = transport_floor_ms(kEngineFrameBytes, 15);
    std::printf("%d frames of 1920x1080 raw RGB, render job of %ld ms\n", frames, latency);
    std::printf("transport floor (raw loopback round trip of a frame each way): %.2f ms\n", floor);

    std::printf("\nstand-in answering polls at once\n");
    const Table at_once = run_table(render, clip, short_clip, frames, home, latency, 0);
    std::printf("\nstand-in holding a poll up to %ld ms, or until any job is done\n", kPollHold);
    const Table held = run_table(render, clip, short_clip, frames, home, latency, kPollHold);

    std::printf("\ntargets, stand-in answering polls at once\n");
    print_targets(at_once, latency, floor);
    std::printf("targets, stand-in holding polls\n");
    print_targets(held, latency, floor);
    std::vector<double> input, output, bare_in, bare_out;
    for (const Table* table : {&at_once, &held}) {
      for (const auto& run : table->runs) {
        input.push_back(run.input_ms);
        output.push_back(run.output_ms);
      }
      bare_in.insert(bare_in.end(), table->bare_in.begin(), table->bare_in.end());
      bare_out.insert(bare_out.end(), table->bare_out.begin(), table->bare_out.end());
    }
    const double in = median(bare_in), out = median(bare_out);
    std::printf(
        "  reading a frame %.2f ms (one thread %.2f), bare ffmpeg decode %.2f ms: %.2fx, "
        "one thread %.2fx (target <= 1.5)\n",
        median(input), at_once.runs.front().input_ms, in, median(input) / in,
        at_once.runs.front().input_ms / in);
    std::printf(
        "  writing a frame %.2f ms (one thread %.2f), bare ffmpeg encode %.2f ms: %.2fx, "
        "one thread %.2fx (target <= 1.5)\n",
        median(output), at_once.runs.front().output_ms, out, median(output) / out,
        at_once.runs.front().output_ms / out);
    fs::remove_all(home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli_render_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
