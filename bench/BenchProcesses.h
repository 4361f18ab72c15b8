// What the benchmarks share: the adapter program on a pair of pipes as the browser starts it, the
// device simulator in a folder of its own, and the one way figures are printed.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devicesim/DeviceSimulatorClient.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// How long any one wait may take before the run is called failed (nothing hangs a benchmark).
constexpr auto kGuard = std::chrono::seconds(10);

struct Adapter {
  pid_t pid = -1;
  int input = -1;   // the adapter's standard input
  int output = -1;  // the adapter's standard output
};

// Starts the adapter program of this build tree; exits the benchmark when no pipe can be made.
Adapter StartAdapter();

// Writes one length-prefixed frame; false when the adapter does not take all of it.
bool SendFrame(const Adapter& adapter, const std::string& body);

// Reads exactly size bytes, giving up at the deadline (a silent adapter must not hang the run).
bool ReadExactly(int fd, void* buffer, std::size_t size, Clock::time_point deadline);

// One length-prefixed frame's body, or nothing when it is not complete by the deadline.
std::optional<std::string> ReceiveFrame(const Adapter& adapter, Clock::time_point deadline);

// Waits for a child; false when it is still there after the guard time (it is then killed).
bool Reap(pid_t pid, int& status);

// The device simulator of this build tree in a fresh temporary folder. Its socket is exported to
// every process started after it; it ends, and its folder goes, with this object.
class Simulator {
 public:
  explicit Simulator(const std::string& folderPrefix);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // False (and why, on standard error) when the simulator does not answer within the guard time.
  bool WaitUntilUp();

  const std::filesystem::path& Folder() const { return folder_; }
  devicesim::DeviceSimulatorClient& Client() { return client_; }

 private:
  std::filesystem::path folder_;
  std::string socket_;
  pid_t pid_ = -1;
  devicesim::DeviceSimulatorClient client_;
};

// Sorts the samples and prints one line: count, median, 99th percentile and maximum.
void Report(const char* what, std::vector<double>& microseconds);

}  // namespace bench
