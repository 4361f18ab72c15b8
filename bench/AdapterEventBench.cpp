// The adapter with a device plugged, as the browser sees it: how soon a button pressed on the
// simulator comes out of the adapter's standard output, what the adapter costs while the device
// sits idle (nothing should poll), and how much memory it holds.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <json/reader.h>

#include "devicesim/DeviceSimulatorClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kGetControlDevice = 22133;
constexpr int kGetDeviceName = 30341;
constexpr int kLogLevel = 39030;
constexpr int kButtonEvent = 5476;
constexpr int kRecordPressed = 5;  // released is one more
constexpr auto kGuard = std::chrono::seconds(10);

struct Adapter {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Adapter Start() {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  Adapter adapter;
  adapter.pid = fork();
  if (adapter.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    const std::string program = std::string(ZK_BUILD_BIN_DIR) + "/ZelcorTalkWandWebAdapter";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  adapter.input = toChild[1];
  adapter.output = fromChild[0];
  return adapter;
}

void Send(const Adapter& adapter, const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame += body;
  if (write(adapter.input, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
    std::perror("write to the adapter");
    std::exit(1);
  }
}

// Reads exactly size bytes, giving up at the deadline (a silent adapter must not hang the run).
bool ReadExactly(int fd, void* buffer, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Json::Value> Receive(const Adapter& adapter, Clock::time_point deadline) {
  std::uint32_t length = 0;
  if (!ReadExactly(adapter.output, &length, sizeof length, deadline)) {
    return std::nullopt;
  }
  std::string body(length, '\0');
  if (!ReadExactly(adapter.output, body.data(), length, deadline)) {
    return std::nullopt;
  }
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(body);
  if (!Json::parseFromStream(builder, stream, &value, &errors) || !value.isObject()) {
    std::fprintf(stderr, "frame is not a JSON object: %s\n", body.c_str());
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

void Report(const char* what, std::vector<double>& microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  const auto at = [&](double fraction) {
    return microseconds[std::min(microseconds.size() - 1,
                                 static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size())))];
  };
  std::printf("%-44s n=%zu median=%.1f us p99=%.1f us max=%.1f us\n", what, microseconds.size(), at(0.5), at(0.99),
              microseconds.back());
}

// Waits for a child; false when it is still there after the guard time (it is then killed).
bool Reap(pid_t pid, int& status) {
  const Clock::time_point deadline = Clock::now() + kGuard;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return true;
    }
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "adapter-event-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  const std::string socket = (folder / "sim.sock").string();
  // Inherited by the adapter: this simulator only, and no system logind.
  setenv("ZELCOR_DEVICESIM_SOCKET", socket.c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "no-system-bus").string()).c_str(), 1);

  const pid_t simulator = fork();
  if (simulator == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) {  // the simulator prints every event it sends
      _exit(126);
    }
    const std::string program = std::string(ZK_BUILD_BIN_DIR) + "/zelcor-devicesim";
    execl(program.c_str(), program.c_str(), "--socket", socket.c_str(), "--model", "TalkWandIII-NS", "--product",
          "8214", "--firmware", "323", "--no-stdin", static_cast<char*>(nullptr));
    _exit(127);
  }
  devicesim::DeviceSimulatorClient client(socket);
  if (!client.WaitForSimulator(std::chrono::seconds(10))) {
    std::fprintf(stderr, "no simulator: %s\n", client.LastError().c_str());
    return 1;
  }

  Adapter adapter = Start();
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    kill(adapter.pid, SIGKILL);
    waitpid(adapter.pid, nullptr, 0);
    client.Quit();
    waitpid(simulator, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 1;
  };

  Send(adapter, "{\"type\":" + std::to_string(kGetControlDevice) + ",\"senderId\":1}");
  if (!ReceiveType(adapter, kGetControlDevice + 1)) {
    return fail("no registration reply (the device did not open)");
  }
  Send(adapter, "{\"type\":" + std::to_string(kLogLevel) + ",\"senderId\":1,\"logLevel\":0}");
  // Requests run in order: once this is answered the log level is in force.
  Send(adapter, "{\"type\":" + std::to_string(kGetDeviceName) + ",\"senderId\":1}");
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
  Report("simulator press to adapter stdout frame", latencies);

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
  const bool exited = Reap(adapter.pid, status);
  close(adapter.output);
  client.Quit();
  int simulatorStatus = 0;
  Reap(simulator, simulatorStatus);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!exited) {
    std::fprintf(stderr, "the adapter did not end after its standard input closed\n");
    return 1;
  }
  return 0;
}
