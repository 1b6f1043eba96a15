// Encodes and decodes a 3840x2160 RGB frame as an image dict, frame after
// frame as a render does, and prints each cost as a ratio to a plain memcpy
// of the same payload measured in the same run. Asserts nothing.
//   engine_client_wire_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vtr/image.h"
#include "vtr/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
  double first = 0;
  double median = 0;
};

// The first call's time and the median of the following `frames` calls.
Timing measure(int frames, const std::function<void()>& work) {
  Timing t;
  t.first = ms_of(work);
  std::vector<double> times;
  for (int i = 0; i < frames; ++i) times.push_back(ms_of(work));
  std::sort(times.begin(), times.end());
  t.median = times[times.size() / 2];
  return t;
}

VTR::Image make_frame(std::uint16_t bit_depth) {
  VTR::Image img(3840, 2160, 3, bit_depth, 1.0f, 3840 * 3 * (bit_depth == 8 ? 1 : 4), 1.0f);
  std::visit(
      [](auto& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
          samples[i] = static_cast<std::remove_reference_t<decltype(samples[0])>>(i * 7 % 251);
        }
      },
      img.pixels);
  return img;
}

void row(const char* what, const Timing& t, double memcpy_ms) {
  std::printf("  %-44s first %8.2f ms (%6.1fx)   steady %8.2f ms (%5.2fx)\n", what, t.first,
              t.first / memcpy_ms, t.median, t.median / memcpy_ms);
}

void run(std::uint16_t bit_depth, int frames) {
  const VTR::Image image = make_frame(bit_depth);
  const VTR::Value frame = image.to_value();
  const std::size_t payload =
      image.sample_count() * (bit_depth == 8 ? sizeof(std::uint8_t) : sizeof(float));

  // Baseline: copying the payload between two buffers that stay allocated.
  std::vector<char> src(payload, 1), dst(payload, 2);
  const Timing copy = measure(frames, [&] { std::memcpy(dst.data(), src.data(), payload); });
  const double base = copy.median;

  std::printf("%s frame, payload %.1f MB; memcpy median %.2f ms (%.2f GB/s)\n",
              bit_depth == 8 ? "8-bit Bytes" : "float FloatArray", payload / 1e6, base,
              payload / base / 1e6);

  // Encode into one buffer kept across frames, as the transport does.
  msgpack::sbuffer kept;
  const Timing encode_kept = measure(frames, [&] {
    kept.clear();
    VTR::encode_value(frame, kept);
  });
  // Encode into a fresh buffer every frame: the naive path.
  const Timing encode_fresh = measure(frames, [&] {
    msgpack::sbuffer fresh;
    VTR::encode_value(frame, fresh);
  });
  const std::string body(kept.data(), kept.size());

  // Decode with a pixel pool that gets each frame's storage back.
  VTR::PixelPool pool;
  const Timing decode_pooled = measure(frames, [&] {
    VTR::Value v = VTR::decode_body(body.data(), body.size(), &pool);
    pool.recycle(std::move(v));
  });
  // Decode into fresh storage every frame: the naive path.
  const Timing decode_fresh = measure(frames, [&] {
    const VTR::Value v = VTR::decode_body(body.data(), body.size());
  });
  // Building the image dict from an Image copies the samples once more.
  const Timing to_value = measure(frames, [&] { const VTR::Value v = image.to_value(); });

  row("encode_value, buffer kept", encode_kept, base);
  row("encode_value, fresh buffer", encode_fresh, base);
  row("decode_body, pixel pool", decode_pooled, base);
  row("decode_body, fresh storage", decode_fresh, base);
  row("Image::to_value (copy)", to_value, base);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::printf("3840x2160x3 frame as an image dict, %d frames after the first\n\n", frames);
  run(8, frames);
  run(32, frames);
  return 0;
}
