// What waiting on the engine costs the host. orvanel-render (the host
// process) renders a small clip against the stand-in engine, whose render
// job takes 20, 100 or 500 ms and no CPU, once answering polls at once,
// once holding them as the reference engine does, and once answering every
// request only after the time the reference engine takes to handle one
// (kSlowAnswer), without holding polls, with 1 and 4 frames in
// flight (and 2 for the 100 ms job). For every setting it prints the host
// process's own CPU time per frame (user + system, all its threads; the
// ffmpeg children reported apart), the median frame time in the render
// commands, the steady frame rate, and the polls and progress queries the
// stand-in saw per call; then the figures against the targets.
//
// The frames are small (480x270 by default) because waiting costs the same
// for any frame size, and small frames bury it least under the pixel
// conversions. CPU per frame is the difference between a long and a short
// run over the difference in frames, so that the starts drop out; every
// setting is run --repeat times and the medians printed.
//
// --save FILE keeps the figures; --baseline FILE prints the frame time and
// frame-rate targets against figures saved by a run of an earlier client.
// --program PATH runs another orvanel-render (an installed one, with its
// module beside it) instead of the one built beside the benchmark.
// Asserts nothing.
//
//   unshare -n sh -c 'ip link set lo up && build/bench/cli/cli_wait_bench
//       [--repeat N] [--size WxH] [--save FILE] [--baseline FILE] [--program PATH]'
//
// The stand-in takes port 7007, hence the network namespace of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "program_run.h"
#include "standin_engine.h"

namespace {

namespace fs = std::filesystem;
using orvanel::bench::StandinEngine;

// The reference engine's longest hold of a poll.
constexpr long kPollHold = 10;
// How long the reference engine (Python) takes to answer a request that
// has no frame in it, measured by engine_answer_times.py beside this file
// (the engine in a process of its own, a client on one kept-alive
// connection): a poll that is not ready, sent right after a progress
// query, 0.42 to 0.46 ms (median); a progress query sent 3 ms after the last
// poll, the engine's threads asleep, 0.73 to 0.79 ms. The stand-in takes
// about the middle of the two for every request.
constexpr std::chrono::microseconds kSlowAnswer{600};
constexpr long kJobsMs[] = {20, 100, 500};
// The wait a long run covers at one frame in flight; a short run has a
// quarter of its frames.
constexpr double kLongRunWaitMs = 4000;

// Targets of the waiting cost.
constexpr double kExtraCpuAt100Ms = 5.0;        // ms per frame
constexpr double kExtraCpuShareAt500Ms = 0.05;  // of the wait
// Against the stand-in that answers as slowly as the reference engine.
constexpr double kSlowExtraCpuShareAt500Ms = 0.03;
constexpr double kFrameTimeAboveBeforeMs = 3.0;  // median, against every stand-in

// The stand-in engines, in the order of the table.
enum class Engine : int { at_once = 0, holding = 1, slow_answers = 2 };
constexpr Engine kEngines[] = {Engine::at_once, Engine::holding, Engine::slow_answers};

struct Setting {
  Engine engine = Engine::at_once;
  long job_ms = 0;
  int threads = 1;
  auto key() const { return std::tuple(engine, job_ms, threads); }
  bool operator<(const Setting& other) const { return key() < other.key(); }
};

struct Figures {
  double fps = 0;
  double frame_ms = 0;          // median time of a frame in the render commands
  double host_cpu_ms = 0;       // per frame, orvanel-render's own threads
  double children_cpu_ms = 0;   // per frame, its ffmpeg children
  double polls = 0;             // per call
  double progress_queries = 0;  // per call
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<int> threads_for(long job_ms) {
  return job_ms == 100 ? std::vector<int>{1, 2, 4} : std::vector<int>{1, 4};
}

int long_run_frames(long job_ms) {
  return std::clamp(static_cast<int>(kLongRunWaitMs / job_ms), 16, 200);
}

fs::path test_clip(const fs::path& folder, const std::string& size, int frames) {
  const fs::path clip = folder / ("wait_clip_" + size + "_" + std::to_string(frames) + ".nut");
  if (!fs::exists(clip)) {
    const std::string command = "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + size +
                                ":rate=25 -frames:v " + std::to_string(frames) +
                                " -c:v rawvideo -pix_fmt rgb24 '" + clip.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  return clip;
}

struct Run {
  int frames = 0;
  std::vector<double> render_ms, collected_ms;
  double host_cpu_ms = 0, children_cpu_ms = 0;
};

Run render(const fs::path& program, const fs::path& clip, const fs::path& out, int threads) {
  const orvanel::bench::ProgramRun run =
      orvanel::bench::run_program({program.string(), "--quiet", "--timing", "--threads",
                                   std::to_string(threads), clip.string(), out.string()});
  fs::remove(out);
  if (run.status != 0 || run.output.find("message panel") != std::string::npos) {
    throw std::runtime_error("orvanel-render failed:\n" + run.output);
  }
  static const std::regex frame_line(
      R"(timing: frame \d+: ([\d.]+) ms in render, collected at ([\d.]+) ms)");
  Run result;
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), frame_line);
       it != std::sregex_iterator(); ++it) {
    result.render_ms.push_back(std::stod((*it)[1]));
    result.collected_ms.push_back(std::stod((*it)[2]));
  }
  result.frames = static_cast<int>(result.render_ms.size());
  if (result.frames < 4) throw std::runtime_error("no timing lines:\n" + run.output);
  result.host_cpu_ms = run.own_cpu_ms;
  result.children_cpu_ms = run.children_cpu_ms;
  return result;
}

struct Bench {
  fs::path program, folder, home;
  std::string size;
};

Figures measure(const Bench& bench, StandinEngine& engine, const Setting& setting) {
  const int frames = long_run_frames(setting.job_ms);
  const fs::path long_clip = test_clip(bench.folder, bench.size, frames);
  const fs::path short_clip = test_clip(bench.folder, bench.size, frames / 4);
  const StandinEngine::Counts before = engine.counts();
  const Run run = render(bench.program, long_clip, bench.home / "out.rgb", setting.threads);
  const Run brief = render(bench.program, short_clip, bench.home / "out.rgb", setting.threads);
  const StandinEngine::Counts after = engine.counts();

  Figures f;
  const double extra_frames = run.frames - brief.frames;
  f.host_cpu_ms = (run.host_cpu_ms - brief.host_cpu_ms) / extra_frames;
  f.children_cpu_ms = (run.children_cpu_ms - brief.children_cpu_ms) / extra_frames;
  f.frame_ms = median(run.render_ms);
  // Once the pipeline is full: from the first quarter's last frame on.
  const std::size_t from = run.collected_ms.size() / 4 - 1;
  f.fps = 1000.0 * double(run.collected_ms.size() - 1 - from) /
          (run.collected_ms.back() - run.collected_ms[from]);
  const double calls = double(after.calls - before.calls);
  f.polls = double(after.polls - before.polls) / calls;
  f.progress_queries = double(after.progress_queries - before.progress_queries) / calls;
  return f;
}

Figures median_of(const std::vector<Figures>& runs) {
  auto pick = [&](double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(f.*field);
    return median(v);
  };
  return {pick(&Figures::fps),         pick(&Figures::frame_ms),
          pick(&Figures::host_cpu_ms), pick(&Figures::children_cpu_ms),
          pick(&Figures::polls),       pick(&Figures::progress_queries)};
}

using Table = std::map<Setting, Figures>;

void save(const Table& table, const std::string& path) {
  std::ofstream out(path);
  for (const auto& [s, f] : table) {
    out << static_cast<int>(s.engine) << ' ' << s.job_ms << ' ' << s.threads << ' ' << f.fps << ' '
        << f.frame_ms << ' ' << f.host_cpu_ms << ' ' << f.children_cpu_ms << ' ' << f.polls << ' '
        << f.progress_queries << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

Table load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  Table table;
  Setting s;
  Figures f;
  int engine = 0;
  while (in >> engine >> s.job_ms >> s.threads >> f.fps >> f.frame_ms >> f.host_cpu_ms >>
         f.children_cpu_ms >> f.polls >> f.progress_queries) {
    s.engine = static_cast<Engine>(engine);
    table[s] = f;
  }
  return table;
}

const char* engine_name(Engine engine) {
  switch (engine) {
    case Engine::at_once:
      return "at once";
    case Engine::holding:
      return "holding";
    case Engine::slow_answers:
      return "slow";
  }
  return "?";
}

void print_table(const Table& table) {
  std::printf(
      "stand-in  job ms  threads     fps  frame ms  host cpu ms/frame  ffmpeg cpu ms/frame  "
      "polls/call  progress/call\n");
  for (const auto& [s, f] : table) {
    std::printf("%-8s %7ld %8d %7.2f %9.2f %18.2f %20.2f %11.1f %14.1f\n", engine_name(s.engine),
                s.job_ms, s.threads, f.fps, f.frame_ms, f.host_cpu_ms, f.children_cpu_ms, f.polls,
                f.progress_queries);
  }
}

void print_targets(const Table& now, const Table* before) {
  std::printf("\ntargets\n");
  for (const Engine engine : {Engine::at_once, Engine::slow_answers}) {
    for (const int n : threads_for(500)) {
      for (const long job : {100L, 500L}) {
        const double extra =
            now.at({engine, job, n}).host_cpu_ms - now.at({Engine::holding, job, n}).host_cpu_ms;
        const double share =
            engine == Engine::slow_answers ? kSlowExtraCpuShareAt500Ms : kExtraCpuShareAt500Ms;
        const double target = job == 100 ? kExtraCpuAt100Ms : share * job;
        std::printf(
            "  extra host CPU from waiting (%s - holding), %ld ms job, %d in flight: %.2f ms "
            "per frame = %.1f %% of the wait; target <= %.1f ms: %.2f of it\n",
            engine_name(engine), job, n, extra, 100.0 * extra / job, target, extra / target);
      }
    }
  }
  if (before == nullptr) {
    std::printf(
        "  frame time and frame-rate scaling need --baseline FILE (figures saved by a run "
        "against the earlier client)\n");
    return;
  }
  for (const auto& [s, f] : now) {
    if (!before->count(s)) continue;
    const double above = f.frame_ms - before->at(s).frame_ms;
    std::printf(
        "  median frame time, stand-in %s, %ld ms job, %d in flight: %.2f ms, before "
        "%.2f ms: %+.2f ms (target <= +%.1f ms)\n",
        engine_name(s.engine), s.job_ms, s.threads, f.frame_ms, before->at(s).frame_ms, above,
        kFrameTimeAboveBeforeMs);
  }
  for (const Engine engine : kEngines) {
    for (const int n : threads_for(100)) {
      if (n == 1) continue;
      auto scaling = [&](const Table& t) {
        return t.at({engine, 100, n}).fps / (n * t.at({engine, 100, 1}).fps);
      };
      std::printf(
          "  fps(%d) / (%d x fps(1)), 100 ms job, stand-in %s: %.3f, before %.3f (target: not "
          "lower)\n",
          n, n, engine_name(engine), scaling(now), scaling(*before));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string size = "480x270", save_path, baseline_path, program;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--repeat") {
      repeat = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--size") {
      size = value;
    } else if (option == "--save") {
      save_path = value;
    } else if (option == "--baseline") {
      baseline_path = value;
    } else if (option == "--program") {
      program = value;
    } else {
      std::fprintf(stderr, "cli_wait_bench: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  try {
    Bench bench;
    bench.folder = fs::read_symlink("/proc/self/exe").parent_path();
    bench.program = program.empty() ? bench.folder / ".." / ".." / "host" / "orvanel-render"
                                    : fs::path(program);
    bench.size = size;
    // The plug-in's log and settings go to a folder of their own.
    bench.home = fs::temp_directory_path() / ("orvanel_wait_bench_" + std::to_string(::getpid()));
    fs::create_directories(bench.home / "tmp");
    ::setenv("TMPDIR", (bench.home / "tmp").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (bench.home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (bench.home / "state").c_str(), 1);

    std::printf(
        "frames of %s, %d runs of every setting (medians); poll hold %ld ms; slow answers "
        "%.2f ms\n\n",
        size.c_str(), repeat, kPollHold, kSlowAnswer.count() / 1000.0);
    std::map<Setting, std::vector<Figures>> runs;
    for (int r = 0; r < repeat; ++r) {
      for (const Engine kind : kEngines) {
        for (const long job : kJobsMs) {
          StandinEngine engine(
              7007, std::chrono::milliseconds(job),
              std::chrono::milliseconds(kind == Engine::holding ? kPollHold : 0),
              kind == Engine::slow_answers ? kSlowAnswer : std::chrono::microseconds(0));
          for (const int n : threads_for(job)) {
            const Setting setting{kind, job, n};
            runs[setting].push_back(measure(bench, engine, setting));
          }
        }
      }
    }
    Table table;
    for (const auto& [setting, figures] : runs) table[setting] = median_of(figures);
    print_table(table);
    if (!save_path.empty()) save(table, save_path);
    const Table before = baseline_path.empty() ? Table{} : load(baseline_path);
    print_targets(table, baseline_path.empty() ? nullptr : &before);
    fs::remove_all(bench.home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli_wait_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
