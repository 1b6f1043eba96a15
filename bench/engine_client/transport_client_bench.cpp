// call_plugin round trips of one frame size against an echo engine that
// another process runs (engine_client_transport_bench --serve N), so that
// the same measurement runs in a Linux build and in the Windows build under
// Wine against one Linux peer. Prints the median call time and the first
// call's; asserts nothing.
//   engine_client_transport_client_bench PORT N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "bench_frames.h"
#include "vtr/error.h"
#include "vtr/remote_call.h"
#include "vtr/rest.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FRAME_INDEX\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int index = std::atoi(argv[2]);
  if (index < 0 || index >= static_cast<int>(std::size(bench::kFrames))) return 2;
  const bench::Frame& f = bench::kFrames[index];

  auto client = VTR::make_client(port);
  client->set_plugin("Orvanel", "0.2.2");
  VTR::Value image = bench::make_image(f).to_value();
  std::vector<double> samples;
  double first_ms = 0;
  try {
    for (int i = 0; i < f.warm_up + f.measured; ++i) {
      const auto start = std::chrono::steady_clock::now();
      VTR::Value result = VTR::call_plugin(*client, "render", bench::render_args(std::move(image)));
      image = std::move(result["image"]);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (i == 0) first_ms = ms;
      if (i >= f.warm_up) samples.push_back(ms);
    }
  } catch (const VTR::VTRErr& e) {
    std::fprintf(stderr, "engine client error %d: %s %s\n", static_cast<int>(e.code),
                 e.message.c_str(), e.detail.c_str());
    return 1;
  }
  std::sort(samples.begin(), samples.end());
  // The first call also pays for the client's fresh buffers and pages.
  std::printf("%-22s call ms %8.2f (median of %zu), first call ms %8.2f\n", f.name,
              samples[samples.size() / 2], samples.size(), first_ms);
  return 0;
}
