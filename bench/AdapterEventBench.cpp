// The adapter with a device plugged, as the browser sees it: how soon a button pressed on the
// simulator comes out of the adapter's standard output, how long the device name request takes
// with the device and without one, what the adapter costs while the device sits idle (nothing
// should poll), and how much memory it holds. Arguments: [presses] [idle seconds] [device name rounds].
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterProgram.h"
#include "BenchReport.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "SimulatorProcess.h"
#include "runtime/LastError.h"

namespace {

using bench::Clock;
using bench::kGuard;
using testsupport::AdapterProgram;

constexpr int kRecordPressed = 5;  // released is one more

// Skips other frames (device changes, log lines) until one of this type comes.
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
  long long stime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) {
      utime = std::atoll(field.c_str());
    } else if (index == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  return utime + stime;
}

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
  // Inherited by the adapter, as the simulator's socket is: no system logind.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (simulator.Folder() / "no-system-bus").string()).c_str(), 1);
  if (!simulator.Start({"--model", "TalkWandIII-NS", "--product", "8214", "--firmware", "323"})) {
    return 1;
  }
  devicesim::DeviceSimulatorClient& client = simulator.Client();

  AdapterProgram adapter;
  if (!adapter.Start({})) {
    std::fprintf(stderr, "cannot start the adapter: %s\n", std::strerror(static_cast<int>(runtime::GetLastError())));
    return 1;
  }
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    adapter.Process().KillAndWait();
    return 1;
  };
  const auto cannotSend = [&] { return fail(std::string("write to the adapter: ") + std::strerror(errno)); };
  const auto send = [&](const std::string& body) { return adapter.Frames().Send(body); };

  if (!send("{\"type\":" + std::to_string(kGetControlDevice) + ",\"senderId\":1}")) {
    return cannotSend();
  }
  if (!ReceiveType(adapter, kGetControlDevice + 1)) {
    return fail("no registration reply (the device did not open)");
  }
  if (!send("{\"type\":" + std::to_string(kLogLevel) + ",\"senderId\":1,\"logLevel\":0}")) {
    return cannotSend();
  }
  // Requests run in order: once this is answered the log level is in force.
  if (!send("{\"type\":" + std::to_string(kGetDeviceName) + ",\"senderId\":1}")) {
    return cannotSend();
  }
  if (!ReceiveType(adapter, kGetDeviceName + 1)) {
    return fail("no device name reply");
  }

  std::vector<double> latencies;
  for (int i = 0; i < presses; ++i) {
    const bool press = i % 2 == 0;
    const int expected = press ? kRecordPressed : kRecordPressed + 1;
    const Clock::time_point sent = Clock::now();
    if (!(press ? client.Press("Record") : client.Release("Record"))) {
      return fail("simulator refused: " + client.LastError());
    }
    std::optional<Json::Value> event = ReceiveType(adapter, kButtonEvent);
    const Clock::time_point arrived = Clock::now();
    if (!event) {
      return fail("button event " + std::to_string(i) + " never came out");
    }
    if ((*event)["deviceEventCode"].asInt() != expected) {
      return fail("button event " + std::to_string(i) + " has code " + (*event)["deviceEventCode"].asString());
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
  }
  bench::Report("simulator press to adapter stdout frame", latencies);

  // The device name request, answered by the driver with the device plugged, then unplugged.
  const auto timeDeviceName = [&](std::vector<double>& samples) {
    for (int i = 0; i < nameRounds; ++i) {
      const Clock::time_point sent = Clock::now();
      if (!send("{\"type\":" + std::to_string(kGetDeviceName) + ",\"senderId\":1}") ||
          !ReceiveType(adapter, kGetDeviceName + 1)) {
        return false;
      }
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    return true;
  };
  const auto median = [](std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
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
  const double withMedian = median(withDevice);
  const double withoutMedian = median(withoutDevice);
  bench::Report("device name request, device plugged", withDevice);
  bench::Report("device name request, no device", withoutDevice);
  std::printf("%-44s %.2f (median %.1f us / %.1f us)\n", "device name with device / without",
              withMedian / withoutMedian, withMedian, withoutMedian);
  if (!client.Plug() || !ReceiveType(adapter, kDeviceChanged)) {
    return fail("the device did not come back: " + client.LastError());
  }

  // No traffic at all; whatever still comes out is counted, not answered.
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
  const double cpuSeconds = static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(ticksPerSecond);
  std::printf("%-44s %.2f s wall, %lld ticks (%ld/s) = %.3f s CPU, %.3f %% of one core, %d frames\n",
              "idle, device plugged", idleWall, ticksAfter - ticksBefore, ticksPerSecond, cpuSeconds,
              100.0 * cpuSeconds / idleWall, unaskedFrames);

  std::printf("%-44s VmRSS=%ld KiB VmHWM=%ld KiB\n", "adapter resident memory", StatusKiB(adapter.Pid(), "VmRSS"),
              StatusKiB(adapter.Pid(), "VmHWM"));

  adapter.Frames().CloseInput();
  if (adapter.Process().Wait(kGuard) != runtime::Process::WaitResult::Ended) {
    std::fprintf(stderr, "the adapter did not end after its standard input closed\n");
    return 1;
  }
  return 0;
}
