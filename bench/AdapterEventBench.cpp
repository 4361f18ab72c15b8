// The adapter with a device plugged, as the browser sees it: how soon a button pressed on the
// simulator comes out of the adapter's standard output, what the adapter costs while the device
// sits idle (nothing should poll), and how much memory it holds.
#include <sys/wait.h>
#include <unistd.h>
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

#include <json/reader.h>

#include "BenchProcesses.h"

namespace {

using bench::Adapter;
using bench::Clock;
using bench::kGuard;

constexpr int kGetControlDevice = 22133;
constexpr int kGetDeviceName = 30341;
constexpr int kLogLevel = 39030;
constexpr int kButtonEvent = 5476;
constexpr int kRecordPressed = 5;  // released is one more

std::optional<Json::Value> Receive(const Adapter& adapter, Clock::time_point deadline) {
  const std::optional<std::string> body = bench::ReceiveFrame(adapter, deadline);
  if (!body) {
    return std::nullopt;
  }
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(*body);
  if (!Json::parseFromStream(builder, stream, &value, &errors) || !value.isObject()) {
    std::fprintf(stderr, "frame is not a JSON object: %s\n", body->c_str());
    return std::nullopt;
  }
  return value;
}

// Skips other frames (device changes, log lines) until one of this type comes.
std::optional<Json::Value> ReceiveType(const Adapter& adapter, int type) {
  const Clock::time_point deadline = Clock::now() + kGuard;
  while (std::optional<Json::Value> frame = Receive(adapter, deadline)) {
    if ((*frame)["type"].asInt() == type) {
      return frame;
    }
  }
  return std::nullopt;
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
  signal(SIGPIPE, SIG_IGN);

  bench::Simulator simulator("adapter-event-bench");
  // Inherited by the adapter, as the simulator's socket is: no system logind.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (simulator.Folder() / "no-system-bus").string()).c_str(), 1);
  if (!simulator.WaitUntilUp()) {
    return 1;
  }
  devicesim::DeviceSimulatorClient& client = simulator.Client();

  Adapter adapter = bench::StartAdapter();
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    kill(adapter.pid, SIGKILL);
    waitpid(adapter.pid, nullptr, 0);
    return 1;
  };
  const auto cannotSend = [&] { return fail(std::string("write to the adapter: ") + std::strerror(errno)); };

  if (!bench::SendFrame(adapter, "{\"type\":" + std::to_string(kGetControlDevice) + ",\"senderId\":1}")) {
    return cannotSend();
  }
  if (!ReceiveType(adapter, kGetControlDevice + 1)) {
    return fail("no registration reply (the device did not open)");
  }
  if (!bench::SendFrame(adapter, "{\"type\":" + std::to_string(kLogLevel) + ",\"senderId\":1,\"logLevel\":0}")) {
    return cannotSend();
  }
  // Requests run in order: once this is answered the log level is in force.
  if (!bench::SendFrame(adapter, "{\"type\":" + std::to_string(kGetDeviceName) + ",\"senderId\":1}")) {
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

  // No traffic at all; whatever still comes out is counted, not answered.
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long long ticksBefore = CpuTicks(adapter.pid);
  const Clock::time_point idleStart = Clock::now();
  const Clock::time_point idleEnd = idleStart + std::chrono::seconds(idleSeconds);
  int unaskedFrames = 0;
  while (Receive(adapter, idleEnd)) {
    ++unaskedFrames;
  }
  const long long ticksAfter = CpuTicks(adapter.pid);
  const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double cpuSeconds = static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(ticksPerSecond);
  std::printf("%-44s %.2f s wall, %lld ticks (%ld/s) = %.3f s CPU, %.3f %% of one core, %d frames\n",
              "idle, device plugged", idleWall, ticksAfter - ticksBefore, ticksPerSecond, cpuSeconds,
              100.0 * cpuSeconds / idleWall, unaskedFrames);

  std::printf("%-44s VmRSS=%ld KiB VmHWM=%ld KiB\n", "adapter resident memory", StatusKiB(adapter.pid, "VmRSS"),
              StatusKiB(adapter.pid, "VmHWM"));

  close(adapter.input);
  int status = 0;
  const bool exited = bench::Reap(adapter.pid, status);
  close(adapter.output);
  if (!exited) {
    std::fprintf(stderr, "the adapter did not end after its standard input closed\n");
    return 1;
  }
  return 0;
}
