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

#include "orvanel/platform/huge_pages.h"
#include "vtr/image.h"
#include "vtr/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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

void run(std::uint16_t bit_depth, int frames) {
  const VTR::Image image = make_frame(bit_depth);
  const VTR::Value frame = image.to_value();
  const std::size_t payload =
      image.sample_count() * (bit_depth == 8 ? sizeof(std::uint8_t) : sizeof(float));
  std::vector<char> src(payload, 1), dst(payload, 2);
  msgpack::sbuffer kept;
  VTR::PixelPool pool;
  std::string body;

  auto copy = [&] { std::memcpy(dst.data(), src.data(), payload); };
  auto encode_kept = [&] {
    kept.clear();
    VTR::encode_value(frame, kept);
  };
  auto encode_fresh = [&] {
    msgpack::sbuffer fresh;
    VTR::encode_value(frame, fresh);
  };
  auto decode_pooled = [&] {
    VTR::Value v = VTR::decode_body(body.data(), body.size(), &pool);
    pool.recycle(std::move(v));
  };
  auto decode_fresh = [&] { const VTR::Value v = VTR::decode_body(body.data(), body.size()); };
  auto to_value = [&] { const VTR::Value v = image.to_value(); };

  // The first frame: nothing kept yet, every block is touched for the first
  // time. The client's connection sizes its request buffer from the value
  // before encoding, on huge pages where the system has them; a buffer that
  // grows by doubling is shown beside it.
  const double first_encode_grown = ms_of(encode_kept);
  const std::size_t room = payload + 4096;
  msgpack::sbuffer reserved(room);
  const double first_encode = ms_of([&] {
    orvanel::platform::advise_huge_pages(reserved.data(), room);
    VTR::encode_value(frame, reserved);
  });
  body.assign(kept.data(), kept.size());
  const double first_decode = ms_of(decode_pooled);

  // Steady state, measured round-robin so that load from other processes hits
  // every candidate alike; each ratio is taken against the memcpy of its round.
  std::vector<double> base, enc, dec, enc_ratio, dec_ratio;
  for (int i = 0; i < frames; ++i) {
    base.push_back(ms_of(copy));
    enc.push_back(ms_of(encode_kept));
    dec.push_back(ms_of(decode_pooled));
    enc_ratio.push_back(enc.back() / base.back());
    dec_ratio.push_back(dec.back() / base.back());
  }
  // The naive paths are slow; a few rounds tell enough.
  std::vector<double> naive_enc, naive_dec, copies;
  for (int i = 0; i < std::min(frames, 5); ++i) {
    naive_enc.push_back(ms_of(encode_fresh) / ms_of(copy));
    naive_dec.push_back(ms_of(decode_fresh) / ms_of(copy));
    copies.push_back(ms_of(to_value) / ms_of(copy));
  }
  const double memcpy_ms = median(base);

  std::printf("%s frame, payload %.1f MB: memcpy %.2f ms (%.2f GB/s)\n",
              bit_depth == 8 ? "8-bit Bytes" : "float FloatArray", payload / 1e6, memcpy_ms,
              payload / memcpy_ms / 1e6);
  std::printf("  steady state (median of %d frames)\n", frames);
  std::printf("    encode_value, buffer kept      %8.2f ms   %6.2fx memcpy\n", median(enc),
              median(enc_ratio));
  std::printf("    decode_body, pixel pool        %8.2f ms   %6.2fx memcpy\n", median(dec),
              median(dec_ratio));
  std::printf("  first frame\n");
  std::printf("    encode_value, buffer reserved  %8.2f ms   %6.1fx memcpy\n", first_encode,
              first_encode / memcpy_ms);
  std::printf("    encode_value, buffer grown     %8.2f ms   %6.1fx memcpy\n", first_encode_grown,
              first_encode_grown / memcpy_ms);
  std::printf("    decode_body                    %8.2f ms   %6.1fx memcpy\n", first_decode,
              first_decode / memcpy_ms);
  std::printf("  naive paths, every frame (median of %zu)\n", naive_enc.size());
  std::printf("    encode_value, fresh buffer                %6.1fx memcpy\n", median(naive_enc));
  std::printf("    decode_body, fresh storage                %6.1fx memcpy\n", median(naive_dec));
  std::printf("    Image::to_value (copy of the samples)     %6.1fx memcpy\n\n", median(copies));
}

}  // namespace
int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::printf("3840x2160x3 frame as an image dict, %d frames after the first\n\n", frames);
  run(8, frames);
  run(32, frames);
  return 0;
}
