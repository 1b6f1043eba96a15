// Runs the stand-in engine until interrupted, for trying orvanel-render by
// hand against a render job of fixed latency:
//   orvanel_standin_engine [latency_ms=100] [port=7007] [poll_hold_ms=0]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "standin_engine.h"

int main(int argc, char** argv) {
  const long latency = argc > 1 ? std::atol(argv[1]) : 100;
  const int port = argc > 2 ? std::atoi(argv[2]) : 7007;
  const long hold = argc > 3 ? std::atol(argv[3]) : 0;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server threads inherit the mask
  try {
    orvanel::bench::StandinEngine engine(port, std::chrono::milliseconds(latency),
                                         std::chrono::milliseconds(hold));
    std::printf("stand-in engine on 127.0.0.1:%d, render latency %ld ms, poll hold %ld ms\n",
                engine.port(), latency, hold);
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    const auto counts = engine.counts();
    std::printf("%ld calls, %ld polls, %ld progress queries\n", counts.calls, counts.polls,
                counts.progress_queries);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
