// What the benchmarks that drive the adapter with a device plugged share: the frames they wait
// for, the device's opening, timed presses and releases, and what the adapter costs while idle.
// Failures come back as results, with the reason on standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "AdapterProgram.h"
#include "SimulatorProcess.h"
#include "devicesim/DeviceSimulatorClient.h"

namespace bench {

// Starts the simulator with these arguments, and points the system bus of the programs started
// after it (which inherit its socket) at a socket in its folder that does not exist, so that no
// system logind answers them.
bool StartSimulator(SimulatorProcess& simulator, const std::vector<std::string>& arguments);

// Starts the adapter; false when it could not.
bool StartAdapter(testsupport::AdapterProgram& adapter, const testsupport::AdapterProgram::Options& options);

// Skips other frames (device changes, log lines) until one of this type comes.
std::optional<Json::Value> ReceiveType(testsupport::AdapterProgram& adapter, int type);

// Sends a request of this type from the one sender the benchmarks are.
bool SendRequest(testsupport::AdapterProgram& adapter, int type);

// Registers as the browser does, turns the log off and asks the device's name once, so that the
// device is open and identified before anything is timed. The name, or nullopt.
std::optional<std::string> OpenDevice(testsupport::AdapterProgram& adapter);

// Presses (true) or releases (false) Record on the simulator's wire.
bool PressRecord(devicesim::DeviceSimulatorClient& client, bool press);

// Presses and releases Record by the trigger, each timed from just before the trigger to the
// button frame on the adapter's standard output, in microseconds; nullopt when a press went
// missing.
std::optional<std::vector<double>> TimePresses(testsupport::AdapterProgram& adapter, int presses,
                                               const std::function<bool(bool press)>& trigger);

double Median(std::vector<double> samples);

// utime + stime of a process, in clock ticks; -1 when they cannot be read.
long long CpuTicks(pid_t pid);

// An idle spell of the adapter: no traffic at all, and whatever still comes out is counted, not
// answered.
struct IdleSpell {
  double wallSeconds = 0;
  long long ticksBefore = -1;
  long long ticksAfter = -1;
  long ticksPerSecond = 0;
  int unaskedFrames = 0;

  long long Ticks() const { return ticksAfter - ticksBefore; }
};
IdleSpell WatchIdle(testsupport::AdapterProgram& adapter, std::chrono::seconds length);

// Closes the adapter's standard input and waits for it to end; kills it when it does not.
bool Stop(testsupport::AdapterProgram& adapter);

}  // namespace bench
