// Latency of the browser's port as the browser sees it: a request's round trip through the
// adapter, and how soon the adapter is gone after the browser closed its standard input (Chrome
// kills a host that is still there 2 seconds later).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AdapterProgram.h"
#include "BenchReport.h"
#include "MessageKinds.h"
#include "runtime/LastError.h"

namespace {

using bench::Clock;
using bench::Report;
using testsupport::AdapterProgram;

bool Start(AdapterProgram& adapter) {
  if (!adapter.Start({})) {
    std::fprintf(stderr, "cannot start the adapter: %s\n", std::strerror(static_cast<int>(runtime::GetLastError())));
    return false;
  }
  return true;
}

bool RoundTrip(AdapterProgram& adapter, const std::string& body) {
  std::string reply;
  return adapter.Frames().Send(body) &&
         adapter.Frames().Receive(reply, Clock::now() + bench::kGuard) == testsupport::FrameChannel::Read::Frame;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int starts = std::max(10, rounds / 100);

  AdapterProgram adapter;
  if (!Start(adapter)) {
    return 1;
  }
  std::vector<double> roundTrips;
  for (int i = 0; i < rounds; ++i) {
    const auto begin = Clock::now();
    if (!RoundTrip(adapter,
                   "{\"type\":" + std::to_string(kActivate) + ",\"senderId\":1,\"n\":" + std::to_string(i) + "}")) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      return 1;
    }
    roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  adapter.Frames().CloseInput();
  adapter.Process().Wait();
  Report("request to reply (activate, no device)", roundTrips);

  std::vector<double> exits;
  for (int i = 0; i < starts; ++i) {
    AdapterProgram started;
    if (!Start(started)) {
      return 1;
    }
    RoundTrip(started, "{\"type\":" + std::to_string(kDeactivate) + ",\"senderId\":1}");  // up and serving
    const auto begin = Clock::now();
    started.Frames().CloseInput();
    started.Process().Wait();
    exits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  Report("end of standard input to process exit", exits);
  return 0;
}
