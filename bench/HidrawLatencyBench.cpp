// The control driver's hidraw backend against its simulator backend, through the real adapter as
// the browser starts it: how soon a button comes out of the adapter's standard output as a frame,
// once from a state report the byte-level device writes to its hidraw node, once from a press on
// the simulator's wire, with the medians' ratio; then what the adapter costs over an idle spell
// with the hidraw device attached (nothing may poll: 0 ticks). Arguments: [presses] [idle seconds].
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterProgram.h"
#include "BenchReport.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "SimulatorProcess.h"
#include "TempFolder.h"
#include "devicesim/HidrawDevicePlayer.h"
#include "runtime/LastError.h"

namespace {

using bench::Clock;
using bench::kGuard;
using testsupport::AdapterProgram;

constexpr int kRecordPressed = 5;  // the adapter's code; released is one more

std::optional<Json::Value> ReceiveType(AdapterProgram& adapter, int type) {
  testsupport::ReceivedFrames received = testsupport::ReceiveUntil(
      adapter.Frames(), [type](const Json::Value& frame) { return testsupport::IsOfType(frame, type); }, kGuard);
  if (!received.found) {
    std::fprintf(stderr, "%s\n", received.problem.c_str());
    return std::nullopt;
  }
  return received.frames.back();
}

// utime + stime of a process, in clock ticks.
long long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  const std::size_t name = line.rfind(')');
  if (name == std::string::npos) {
    return -1;
  }
  std::istringstream fields(line.substr(name + 2));
  std::string field;
  long long utime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) {
      utime = std::atoll(field.c_str());
    } else if (index == 15) {
      return utime + std::atoll(field.c_str());
    }
  }
  return -1;
}

bool Send(AdapterProgram& adapter, int type) {
  return adapter.Frames().Send("{\"type\":" + std::to_string(type) + ",\"senderId\":1}");
}

// Registers as the browser does, turns the log off and asks the device's name once, so that the
// device is open and identified before anything is timed. The name, or nullopt.
std::optional<std::string> OpenDevice(AdapterProgram& adapter) {
  if (!Send(adapter, kGetControlDevice) || !ReceiveType(adapter, kGetControlDevice + 1)) {
    std::fprintf(stderr, "no registration reply (the device did not open)\n");
    return std::nullopt;
  }
  if (!adapter.Frames().Send("{\"type\":" + std::to_string(kLogLevel) + ",\"senderId\":1,\"logLevel\":0}") ||
      !Send(adapter, kGetDeviceName)) {
    std::fprintf(stderr, "write to the adapter: %s\n", std::strerror(errno));
    return std::nullopt;
  }
  const auto name = ReceiveType(adapter, kGetDeviceName + 1);
  if (!name) {
    std::fprintf(stderr, "no device name reply\n");
    return std::nullopt;
  }
  return testsupport::Compact(*name);
}

// Presses and releases Record by the trigger, each timed from just before the trigger to the
// button frame on the adapter's standard output. Empty when a press went missing.
std::vector<double> TimePresses(AdapterProgram& adapter, int presses, const std::function<bool(bool)>& trigger) {
  std::vector<double> latencies;
  for (int i = 0; i < presses; ++i) {
    const bool press = i % 2 == 0;
    const int expected = press ? kRecordPressed : kRecordPressed + 1;
    const Clock::time_point sent = Clock::now();
    if (!trigger(press)) {
      std::fprintf(stderr, "the device refused press %d\n", i);
      return {};
    }
    const std::optional<Json::Value> event = ReceiveType(adapter, kButtonEvent);
    const Clock::time_point arrived = Clock::now();
    if (!event || (*event)["deviceEventCode"].asInt() != expected) {
      std::fprintf(stderr, "button event %d never came out as code %d\n", i, expected);
      return {};
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
  }
  return latencies;
}

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

bool Stop(AdapterProgram& adapter) {
  adapter.Frames().CloseInput();
  if (adapter.Process().Wait(kGuard) != runtime::Process::WaitResult::Ended) {
    std::fprintf(stderr, "the adapter did not end after its standard input closed\n");
    adapter.Process().KillAndWait();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  signal(SIGPIPE, SIG_IGN);

  // The simulator backend: a press on the simulator's wire.
  SimulatorProcess simulator("hidraw-latency-bench");
  // Inherited by the adapters, as the simulator's socket is: no system logind.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (simulator.Folder() / "no-system-bus").string()).c_str(), 1);
  if (!simulator.Start({"--model", "SMP3200", "--vendor", "2321", "--product", "0x0C1C"})) {
    return 1;
  }
  std::vector<double> wire;
  {
    AdapterProgram adapter;
    AdapterProgram::Options options;
    options.environment = {{"ZELCOR_CONTROL_BACKEND", "simulator"}};
    if (!adapter.Start(options)) {
      std::fprintf(stderr, "cannot start the adapter: %s\n", std::strerror(static_cast<int>(runtime::GetLastError())));
      return 1;
    }
    if (!OpenDevice(adapter)) {
      adapter.Process().KillAndWait();
      return 1;
    }
    devicesim::DeviceSimulatorClient& client = simulator.Client();
    wire = TimePresses(adapter, presses,
                       [&client](bool press) { return press ? client.Press("Record") : client.Release("Record"); });
    if (!Stop(adapter) || wire.empty()) {
      return 1;
    }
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
  if (!adapter.Start(options)) {
    std::fprintf(stderr, "cannot start the adapter: %s\n", std::strerror(static_cast<int>(runtime::GetLastError())));
    return 1;
  }
  const auto name = OpenDevice(adapter);
  if (!name) {
    adapter.Process().KillAndWait();
    return 1;
  }
  const std::size_t reportsBefore = player.ReportsSent();
  std::vector<double> hidraw = TimePresses(
      adapter, presses, [&player](bool press) { return press ? player.Press("Record") : player.Release("Record"); });
  if (hidraw.empty()) {
    adapter.Process().KillAndWait();
    return 1;
  }
  const std::size_t reports = player.ReportsSent() - reportsBefore;

  const double hidrawMedian = Median(hidraw);
  const double wireMedian = Median(wire);
  bench::Report("hidraw report to adapter stdout frame", hidraw);
  bench::Report("simulator press to adapter stdout frame", wire);
  std::printf("%-44s %.2f (median %.1f us / %.1f us)\n", "hidraw / simulator", hidrawMedian / wireMedian, hidrawMedian,
              wireMedian);
  std::printf("%-44s %s, %zu state reports for %d presses and releases\n", "hidraw device", name->c_str(), reports,
              presses);

  // No traffic at all: the adapter, its driver and the hidraw backend's thread must all sleep.
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long long ticksBefore = CpuTicks(adapter.Pid());
  const Clock::time_point idleStart = Clock::now();
  const Clock::time_point idleEnd = idleStart + std::chrono::seconds(idleSeconds);
  int unaskedFrames = 0;
  for (std::string body; adapter.Frames().Receive(body, idleEnd) == testsupport::FrameChannel::Read::Frame;) {
    ++unaskedFrames;
  }
  const long long ticksAfter = CpuTicks(adapter.Pid());
  const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  std::printf("%-44s %.2f s wall, %lld ticks (%ld/s), %d frames, %zu reports from the device\n",
              "idle, hidraw device attached", idleWall, ticksAfter - ticksBefore, ticksPerSecond, unaskedFrames,
              player.ReportsSent() - reportsBefore - reports);
  const bool slept = ticksBefore >= 0 && ticksAfter == ticksBefore;
  if (!slept) {
    std::fprintf(stderr, "the adapter used CPU while idle with a hidraw device attached\n");
  }
  return Stop(adapter) && slept ? 0 : 1;
}
