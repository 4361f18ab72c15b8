#include "AdapterBenchSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BenchReport.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "runtime/LastError.h"

namespace bench {

namespace {

using testsupport::AdapterProgram;

constexpr int kRecordPressed = 5;  // the adapter's code; released is one more

}  // namespace

bool StartSimulator(SimulatorProcess& simulator, const std::vector<std::string>& arguments) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (simulator.Folder() / "no-system-bus").string()).c_str(), 1);
  return simulator.Start(arguments);
}

bool StartAdapter(AdapterProgram& adapter, const AdapterProgram::Options& options) {
  if (!adapter.Start(options)) {
    std::fprintf(stderr, "cannot start the adapter: %s\n", std::strerror(static_cast<int>(runtime::GetLastError())));
    return false;
  }
  return true;
}

std::optional<Json::Value> ReceiveType(AdapterProgram& adapter, int type) {
  testsupport::ReceivedFrames received = testsupport::ReceiveUntil(
      adapter.Frames(), [type](const Json::Value& frame) { return testsupport::IsOfType(frame, type); }, kGuard);
  if (!received.found) {
    std::fprintf(stderr, "%s\n", received.problem.c_str());
    return std::nullopt;
  }
  return received.frames.back();
}

bool SendRequest(AdapterProgram& adapter, int type) {
  return adapter.Frames().Send("{\"type\":" + std::to_string(type) + ",\"senderId\":1}");
}

std::optional<std::string> OpenDevice(AdapterProgram& adapter) {
  if (!SendRequest(adapter, kGetControlDevice) || !ReceiveType(adapter, kGetControlDevice + 1)) {
    std::fprintf(stderr, "no registration reply (the device did not open)\n");
    return std::nullopt;
  }
  if (!adapter.Frames().Send("{\"type\":" + std::to_string(kLogLevel) + ",\"senderId\":1,\"logLevel\":0}") ||
      !SendRequest(adapter, kGetDeviceName)) {
    std::fprintf(stderr, "write to the adapter: %s\n", std::strerror(errno));
    return std::nullopt;
  }
  // Requests run in order: once this is answered the log level is in force.
  const auto name = ReceiveType(adapter, kGetDeviceName + 1);
  if (!name) {
    std::fprintf(stderr, "no device name reply\n");
    return std::nullopt;
  }
  return testsupport::Compact(*name);
}

bool PressRecord(devicesim::DeviceSimulatorClient& client, bool press) {
  if (!(press ? client.Press("Record") : client.Release("Record"))) {
    std::fprintf(stderr, "simulator refused: %s\n", client.LastError().c_str());
    return false;
  }
  return true;
}

std::optional<std::vector<double>> TimePresses(AdapterProgram& adapter, int presses,
                                               const std::function<bool(bool press)>& trigger) {
  std::vector<double> latencies;
  for (int i = 0; i < presses; ++i) {
    const bool press = i % 2 == 0;
    const int expected = press ? kRecordPressed : kRecordPressed + 1;
    const Clock::time_point sent = Clock::now();
    if (!trigger(press)) {
      std::fprintf(stderr, "the device refused press %d\n", i);
      return std::nullopt;
    }
    const std::optional<Json::Value> event = ReceiveType(adapter, kButtonEvent);
    const Clock::time_point arrived = Clock::now();
    if (!event) {
      std::fprintf(stderr, "button event %d never came out\n", i);
      return std::nullopt;
    }
    if ((*event)["deviceEventCode"].asInt() != expected) {
      std::fprintf(stderr, "button event %d has code %s, not %d\n", i, (*event)["deviceEventCode"].asString().c_str(),
                   expected);
      return std::nullopt;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
  }
  return latencies;
}

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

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

IdleSpell WatchIdle(AdapterProgram& adapter, std::chrono::seconds length) {
  IdleSpell spell;
  spell.ticksPerSecond = sysconf(_SC_CLK_TCK);
  spell.ticksBefore = CpuTicks(adapter.Pid());
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + length;
  for (std::string body; adapter.Frames().Receive(body, end) == testsupport::FrameChannel::Read::Frame;) {
    ++spell.unaskedFrames;
  }
  spell.ticksAfter = CpuTicks(adapter.Pid());
  spell.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return spell;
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

}  // namespace bench
