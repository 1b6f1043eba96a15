// Round trip of whole frames through call_plugin to a loopback engine that
// answers the same image at once, against the floor measured in the same run:
// a raw TCP send and receive of the same byte counts plus one memcpy of the
// answer. Prints per-frame medians and their ratio; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "echo_server.h"
#include "vtr/error.h"
#include "vtr/image.h"
#include "vtr/remote_call.h"
#include "vtr/rest.h"
#include "vtr/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Frame;
using bench::make_image;
using bench::msgpack_of;
using bench::render_args;

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The request bytes call_plugin sends for a frame: the call with its
// envelope, as the engine receives it.
std::string request_bytes(const VTR::Value& image) {
  VTR::Value request = VTR::Value::empty_dict();
  request["method"] = "call_plugin";
  request["method_version"] = 1;
  request["function_name"] = "render";
  request["args"] = render_args(image);
  request["request_id"] = "00000000-0000-4000-8000-000000000000";
  request["plugin_id"] = "Orvanel";
  request["plugin_version"] = "0.2.2";
  request["vtr_lib_version"] = "4.6";
  return msgpack_of(request);
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Medians {
  double floor_ms, call_ms;
};

// Floor and call frames alternate, so that both see the same load on a
// shared machine.
Medians measure(const VTR::Value& first_image, const std::string& request,
                const std::string& answer, const Frame& f) {
  LoopbackPeer raw_peer(LoopbackPeer::Mode::raw, answer, request.size());
  LoopbackPeer http_peer(LoopbackPeer::Mode::http, answer);
  const int fd = connect_loopback(raw_peer.port());
  if (fd < 0) return {-1, -1};
  std::vector<char> received(answer.size());
  std::vector<char> copy(answer.size());

  auto client = VTR::make_client(http_peer.port());
  client->set_plugin("Orvanel", "0.2.2");
  VTR::Value image = first_image;

  std::vector<double> floor_samples, call_samples;
  for (int i = 0; i < f.warm_up + f.measured; ++i) {
    auto start = Clock::now();
    write_all(fd, request.data(), request.size());
    read_all(fd, received.data(), received.size());
    std::memcpy(copy.data(), received.data(), received.size());
    const double floor = elapsed_ms(start);

    start = Clock::now();
    VTR::Value result = VTR::call_plugin(*client, "render", render_args(std::move(image)));
    image = std::move(result["image"]);
    const double call = elapsed_ms(start);

    if (i >= f.warm_up) {
      floor_samples.push_back(floor);
      call_samples.push_back(call);
    }
  }
  ::close(fd);
  return {median_ms(floor_samples), median_ms(call_samples)};
}

}  // namespace

// With --serve N: only the HTTP echo peer for frame N, on the port printed
// on the first line, until the process is ended; the transport client
// benchmark (a Windows build under Wine, say) measures against it.
int serve(int index) {
  const Frame& f = bench::kFrames[index];
  LoopbackPeer peer(LoopbackPeer::Mode::http, bench::answer_bytes(make_image(f).to_value()));
  std::printf("%d\n", peer.port());
  std::fflush(stdout);
  for (;;) ::pause();
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") {
    const int index = std::atoi(argv[2]);
    if (index < 0 || index >= static_cast<int>(std::size(bench::kFrames))) return 2;
    return serve(index);
  }
  std::printf("%-22s %12s %12s %12s %8s\n", "frame", "bytes", "floor ms", "call ms", "ratio");
  try {
    for (const Frame& f : bench::kFrames) {
      const VTR::Value image = make_image(f).to_value();
      const std::string answer = bench::answer_bytes(image);
      const std::string request = request_bytes(image);

      const Medians m = measure(image, request, answer, f);
      std::printf("%-22s %12zu %12.2f %12.2f %8.2f\n", f.name, request.size() + answer.size(),
                  m.floor_ms, m.call_ms, m.call_ms / m.floor_ms);
    }
  } catch (const VTR::VTRErr& e) {
    std::fprintf(stderr, "engine client error %d: %s %s\n", static_cast<int>(e.code),
                 e.message.c_str(), e.detail.c_str());
    return 1;
  }
  return 0;
}
