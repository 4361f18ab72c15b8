// The control driver's hidraw backend against its simulator backend, through the real adapter as
// the browser starts it: how soon a button comes out of the adapter's standard output as a frame,
// once from a state report the byte-level device writes to its hidraw node, once from a press on
// the simulator's wire, with the medians' ratio; then what the adapter costs over an idle spell
// with the hidraw device attached (nothing may poll: 0 ticks). Arguments: [presses] [idle seconds].
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AdapterBenchSupport.h"
#include "AdapterProgram.h"
#include "BenchReport.h"
#include "SimulatorProcess.h"
#include "TempFolder.h"
#include "devicesim/HidrawDevicePlayer.h"

using testsupport::AdapterProgram;

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  signal(SIGPIPE, SIG_IGN);

  // The simulator backend: a press on the simulator's wire.
  SimulatorProcess simulator("hidraw-latency-bench");
  if (!bench::StartSimulator(simulator, {"--model", "SMP3200", "--vendor", "2321", "--product", "0x0C1C"})) {
    return 1;
  }
  std::vector<double> wire;
  {
    AdapterProgram adapter;
    AdapterProgram::Options options;
    options.environment = {{"ZELCOR_CONTROL_BACKEND", "simulator"}};
    if (!bench::StartAdapter(adapter, options)) {
      return 1;
    }
    if (!bench::OpenDevice(adapter)) {
      adapter.Process().KillAndWait();
      return 1;
    }
    devicesim::DeviceSimulatorClient& client = simulator.Client();
    std::optional<std::vector<double>> timed =
        bench::TimePresses(adapter, presses, [&client](bool press) { return bench::PressRecord(client, press); });
    if (!bench::Stop(adapter) || !timed) {
      return 1;
    }
    wire = std::move(*timed);
  }
  simulator.Terminate();

  // The hidraw backend: a state report the device writes to its node.
  const testsupport::TempFolder root("hidraw-latency-bench-root");
  devicesim::HidrawDevicePlayer player(root.Path().string(), devicesim::HidrawDeviceModel{});
  if (!player.Start() || !player.Plug()) {
    std::fprintf(stderr, "the byte-level device did not plug in\n");
    return 1;
  }
  AdapterProgram adapter;
  AdapterProgram::Options options;
  options.environment = {{"ZELCOR_CONTROL_BACKEND", "hidraw"}, {"ZELCOR_HIDRAW_ROOT", root.Path().string()}};
  if (!bench::StartAdapter(adapter, options)) {
    return 1;
  }
  const auto name = bench::OpenDevice(adapter);
  if (!name) {
    adapter.Process().KillAndWait();
    return 1;
  }
  const std::size_t reportsBefore = player.ReportsSent();
  std::optional<std::vector<double>> hidraw = bench::TimePresses(
      adapter, presses, [&player](bool press) { return press ? player.Press("Record") : player.Release("Record"); });
  if (!hidraw) {
    adapter.Process().KillAndWait();
    return 1;
  }
  const std::size_t reports = player.ReportsSent() - reportsBefore;

  const double hidrawMedian = bench::Median(*hidraw);
  const double wireMedian = bench::Median(wire);
  bench::Report("hidraw report to adapter stdout frame", *hidraw);
  bench::Report("simulator press to adapter stdout frame", wire);
  std::printf("%-44s %.2f (median %.1f us / %.1f us)\n", "hidraw / simulator", hidrawMedian / wireMedian, hidrawMedian,
              wireMedian);
  std::printf("%-44s %s, %zu state reports for %d presses and releases\n", "hidraw device", name->c_str(), reports,
              presses);

  // No traffic at all: the adapter, its driver and the hidraw backend's thread must all sleep.
  const bench::IdleSpell idle = bench::WatchIdle(adapter, std::chrono::seconds(idleSeconds));
  std::printf("%-44s %.2f s wall, %lld ticks (%ld/s), %d frames, %zu reports from the device\n",
              "idle, hidraw device attached", idle.wallSeconds, idle.Ticks(), idle.ticksPerSecond, idle.unaskedFrames,
              player.ReportsSent() - reportsBefore - reports);
  const bool slept = idle.ticksBefore >= 0 && idle.ticksAfter == idle.ticksBefore;
  if (!slept) {
    std::fprintf(stderr, "the adapter used CPU while idle with a hidraw device attached\n");
  }
  return bench::Stop(adapter) && slept ? 0 : 1;
}
