// The adapter with a device plugged, as the browser sees it: how soon a button pressed on the
// simulator comes out of the adapter's standard output, how long the device name request takes
// with the device and without one, what the adapter costs while the device sits idle (nothing
// should poll), and how much memory it holds. Arguments: [presses] [idle seconds] [device name rounds].
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AdapterBenchSupport.h"
#include "AdapterProgram.h"
#include "BenchReport.h"
#include "MessageKinds.h"
#include "SimulatorProcess.h"

namespace {

using bench::Clock;
using bench::ReceiveType;
using testsupport::AdapterProgram;

long StatusKiB(pid_t pid, const std::string& key) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int nameRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 500;
  signal(SIGPIPE, SIG_IGN);

  SimulatorProcess simulator("adapter-event-bench");
  if (!bench::StartSimulator(simulator, {"--model", "TalkWandIII-NS", "--product", "8214", "--firmware", "323"})) {
    return 1;
  }
  devicesim::DeviceSimulatorClient& client = simulator.Client();

  AdapterProgram adapter;
  if (!bench::StartAdapter(adapter, {})) {
    return 1;
  }
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    adapter.Process().KillAndWait();
    return 1;
  };
  if (!bench::OpenDevice(adapter)) {
    adapter.Process().KillAndWait();
    return 1;
  }

  std::optional<std::vector<double>> latencies =
      bench::TimePresses(adapter, presses, [&client](bool press) { return bench::PressRecord(client, press); });
  if (!latencies) {
    adapter.Process().KillAndWait();
    return 1;
  }
  bench::Report("simulator press to adapter stdout frame", *latencies);

  // The device name request, answered by the driver with the device plugged, then unplugged.
  const auto timeDeviceName = [&](std::vector<double>& samples) {
    for (int i = 0; i < nameRounds; ++i) {
      const Clock::time_point sent = Clock::now();
      if (!bench::SendRequest(adapter, kGetDeviceName) || !ReceiveType(adapter, kGetDeviceName + 1)) {
        return false;
      }
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    return true;
  };
  std::vector<double> withDevice;
  if (!timeDeviceName(withDevice)) {
    return fail("no device name reply with the device plugged");
  }
  if (!client.Unplug()) {
    return fail("simulator refused the unplug: " + client.LastError());
  }
  if (!ReceiveType(adapter, kDeviceChanged)) {
    return fail("the unplug did not reach the adapter");
  }
  std::vector<double> withoutDevice;
  if (!timeDeviceName(withoutDevice)) {
    return fail("no device name reply without a device");
  }
  const double withMedian = bench::Median(withDevice);
  const double withoutMedian = bench::Median(withoutDevice);
  bench::Report("device name request, device plugged", withDevice);
  bench::Report("device name request, no device", withoutDevice);
  std::printf("%-44s %.2f (median %.1f us / %.1f us)\n", "device name with device / without",
              withMedian / withoutMedian, withMedian, withoutMedian);
  if (!client.Plug() || !ReceiveType(adapter, kDeviceChanged)) {
    return fail("the device did not come back: " + client.LastError());
  }

  const bench::IdleSpell idle = bench::WatchIdle(adapter, std::chrono::seconds(idleSeconds));
  const double cpuSeconds = static_cast<double>(idle.Ticks()) / static_cast<double>(idle.ticksPerSecond);
  std::printf("%-44s %.2f s wall, %lld ticks (%ld/s) = %.3f s CPU, %.3f %% of one core, %d frames\n",
              "idle, device plugged", idle.wallSeconds, idle.Ticks(), idle.ticksPerSecond, cpuSeconds,
              100.0 * cpuSeconds / idle.wallSeconds, idle.unaskedFrames);

  std::printf("%-44s VmRSS=%ld KiB VmHWM=%ld KiB\n", "adapter resident memory", StatusKiB(adapter.Pid(), "VmRSS"),
              StatusKiB(adapter.Pid(), "VmHWM"));

  return bench::Stop(adapter) ? 0 : 1;
}
