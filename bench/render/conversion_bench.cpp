// Times world2image and image2world on full frames and prints each as a ratio
// to a single-threaded memcpy of the host frame's bytes, measured in the same
// run and interleaved with it, on every row backend of the build (TBB and the
// library's own pool), and then the pool's time as a ratio to TBB's. Run it
// on an otherwise idle machine; it asserts nothing.
//   render_conversion_bench [repetitions]

#ifdef ORVANEL_BENCH_HAVE_TBB
#include <tbb/global_control.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "orvanel/render/parallel_rows.h"
#include "orvanel/render/pixel_conversion.h"
#include "orvanel/render/row_backend.h"

namespace {

using orvanel::render::ImageLayout;
using orvanel::render::RawPixel;
using orvanel::render::RowBackend;
using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of several runs of the work and, interleaved with them, of the
// memcpy it is compared with, so that both see the same machine load.
struct Timing {
  double memcpy_ms = 1e30;
  double work_ms = 1e30;
};

// Limits the threads of one iteration to `threads` on the given backend for
// as long as it lives.
class ThreadLimit {
 public:
  ThreadLimit(RowBackend backend, int threads) {
    orvanel::render::use_row_backend(backend);
    orvanel::render::set_row_pool_threads(static_cast<unsigned>(threads));
#ifdef ORVANEL_BENCH_HAVE_TBB
    tbb_limit_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                       static_cast<std::size_t>(threads));
#endif
  }

 private:
#ifdef ORVANEL_BENCH_HAVE_TBB
  std::unique_ptr<tbb::global_control> tbb_limit_;
#endif
};

struct Frame {
  const char* depth;
  std::int32_t format;
  int world_pixel_bytes;
  std::uint16_t image_bit_depth;
  int image_pixel_bytes;
};

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int sizes[][2] = {{1920, 1080}, {3840, 2160}};
  // A Premiere frame is one of the ARGB rows when the effect offers ARGB
  // (Premiere then also swaps every frame's bytes both ways, not timed
  // here), and one of the BGRA rows when it offers Premiere's own order.
  const Frame frames[] = {
      {"8-bit", PF_PixelFormat_ARGB32, 4, 8, 3},
      {"float", PrPixelFormat_ARGB_4444_32f, 16, 32, 12},
      {"bgra8", PrPixelFormat_BGRA_4444_8u, 4, 8, 3},
      {"bgra32", PrPixelFormat_BGRA_4444_32f, 16, 32, 12},
  };
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  std::printf("hardware threads: %d; times are the best of %d runs\n", hardware, repetitions);
  const std::vector<RowBackend> backends = orvanel::render::available_row_backends();
  std::printf("%-10s %-6s %-11s %-7s %7s %9s %9s %7s\n", "size", "depth", "direction", "backend",
              "threads", "memcpy ms", "conv ms", "ratio");
  // (size, depth, direction, threads) -> backend -> conversion time
  std::map<std::tuple<std::string, std::string, std::string, int>, std::map<RowBackend, double>>
      by_backend;

  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    for (const auto& frame : frames) {
      const std::size_t world_bytes = std::size_t(width) * height * frame.world_pixel_bytes;
      std::vector<std::uint8_t> world_memory(world_bytes), copy(world_bytes);
      for (std::size_t i = 0; i < world_bytes; ++i) {
        world_memory[i] = static_cast<std::uint8_t>(i * 31);
      }
      if (frame.world_pixel_bytes == 16) {
        // Real float samples, not byte patterns that happen to be NaN.
        auto* samples = reinterpret_cast<float*>(world_memory.data());
        for (std::size_t i = 0; i < world_bytes / 4; ++i) samples[i] = float(i % 1000) / 999.0f;
      }
      PF_LayerDef world{};
      world.width = width;
      world.height = height;
      world.rowbytes = width * frame.world_pixel_bytes;
      world.data = world_memory.data();
      VTR::Image image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 3,
                       frame.image_bit_depth, 1.0f, 0, 1.0f);
      auto* image_bytes =
          std::visit([](auto& samples) { return reinterpret_cast<std::uint8_t*>(samples.data()); },
                     image.pixels);
      const auto image_pitch = std::int64_t(width) * frame.image_pixel_bytes;
      const auto copy_frame = [&] { std::memcpy(copy.data(), world_memory.data(), world_bytes); };
      const auto world_class = orvanel::render::world_class_for_format(frame.format);
      const auto layout = frame.image_bit_depth == 8 ? ImageLayout::rgb8 : ImageLayout::rgb_float;
      const auto routine = orvanel::render::world_to_image_routine(
          world_class, layout, orvanel::render::order_for_format(frame.format));

      const std::string size_text = std::to_string(width) + "x" + std::to_string(height);
      const char* directions[] = {"world2image", "image2world", "(per call)"};
      const std::function<void()> works[] = {
          [&] { orvanel::render::world2image(world, image, frame.format); },
          [&] { orvanel::render::image2world(image, world, frame.format); },
          // world2image's work with the routine called through its pointer.
          [&] {
            if (frame.world_pixel_bytes == 4) {
              orvanel::render::iterateParallelRaw<RawPixel<4>, RawPixel<3>>(
                  routine, nullptr, world_memory.data(), world.rowbytes, image_bytes, image_pitch,
                  width, height);
            } else {
              orvanel::render::iterateParallelRaw<RawPixel<16>, RawPixel<12>>(
                  routine, nullptr, world_memory.data(), world.rowbytes, image_bytes, image_pitch,
                  width, height);
            }
          },
      };
      for (int threads = 1; threads <= std::max(2, hardware); threads *= 2) {
        // The backends take turns within every repetition, so that both see
        // the same load of the machine.
        std::map<RowBackend, std::array<Timing, 3>> best;
        for (const RowBackend backend : backends) {
          const ThreadLimit limit(backend, threads);
          copy_frame();  // warm up: pages touched, pool threads started
          for (const auto& work : works) work();
        }
        for (int i = 0; i < repetitions; ++i) {
          for (const RowBackend backend : backends) {
            const ThreadLimit limit(backend, threads);
            for (std::size_t d = 0; d < std::size(works); ++d) {
              Timing& timing = best[backend][d];
              timing.memcpy_ms = std::min(timing.memcpy_ms, time_ms(copy_frame));
              timing.work_ms = std::min(timing.work_ms, time_ms(works[d]));
            }
          }
        }
        for (const RowBackend backend : backends) {
          for (std::size_t d = 0; d < std::size(works); ++d) {
            const Timing& timing = best[backend][d];
            std::printf("%-10s %-6s %-11s %-7s %7d %9.3f %9.3f %7.2f\n", size_text.c_str(),
                        frame.depth, directions[d], orvanel::render::row_backend_name(backend),
                        threads, timing.memcpy_ms, timing.work_ms,
                        timing.work_ms / timing.memcpy_ms);
            by_backend[{size_text, frame.depth, directions[d], threads}][backend] = timing.work_ms;
          }
        }
      }
    }
  }
  std::printf(
      "ratio = conversion time / single-threaded memcpy of the host frame's bytes;\n"
      "(per call) = world2image's work with the routine called through a pointer.\n");

  if (backends.size() > 1) {
    std::printf("\npool time / tbb time, same conversion, same run:\n");
    std::printf("%-10s %-6s %-11s %7s %9s\n", "size", "depth", "direction", "threads", "pool/tbb");
    for (const auto& [key, times] : by_backend) {
      const auto& [size_text, depth, direction, threads] = key;
      std::printf("%-10s %-6s %-11s %7d %9.2f\n", size_text.c_str(), depth.c_str(),
                  direction.c_str(), threads,
                  times.at(RowBackend::pool) / times.at(RowBackend::tbb));
    }
  }
  return 0;
}
