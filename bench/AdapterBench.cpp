// Latency of the browser's port as the browser sees it: a request's round trip through the
// adapter, and how soon the adapter is gone after the browser closed its standard input (Chrome
// kills a host that is still there 2 seconds later).
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchProcesses.h"

namespace {

using bench::Adapter;
using bench::Clock;
using bench::Report;

bool RoundTrip(const Adapter& adapter, const std::string& body) {
  return bench::SendFrame(adapter, body) && bench::ReceiveFrame(adapter, Clock::now() + bench::kGuard);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int starts = std::max(10, rounds / 100);

  Adapter adapter = bench::StartAdapter();
  std::vector<double> roundTrips;
  for (int i = 0; i < rounds; ++i) {
    const auto begin = Clock::now();
    if (!RoundTrip(adapter, "{\"type\":13398,\"senderId\":1,\"n\":" + std::to_string(i) + "}")) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      return 1;
    }
    roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  close(adapter.input);
  waitpid(adapter.pid, nullptr, 0);
  Report("request to reply (activate, no device)", roundTrips);

  std::vector<double> exits;
  for (int i = 0; i < starts; ++i) {
    Adapter started = bench::StartAdapter();
    RoundTrip(started, "{\"type\":13330,\"senderId\":1}");  // up and serving
    const auto begin = Clock::now();
    close(started.input);
    waitpid(started.pid, nullptr, 0);
    exits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    close(started.output);
  }
  Report("end of standard input to process exit", exits);
  return 0;
}
