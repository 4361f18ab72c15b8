#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "devicesim/DeviceDescription.h"
#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/WireCodec.h"
#include "runtime/FileDescriptor.h"

namespace devicesim {

// One driver connection as the simulator sees it.
struct DriverSession {
  std::uint32_t id = 0;
  std::int64_t pid = 0;
  bool active = false;
  bool preferred = false;
};

// What the simulator shows: the device and everything the drivers set on it.
struct SimulatorState {
  bool plugged = false;
  DeviceDescription device;
  std::uint32_t displayState = 0;
  std::uint32_t configuration = 0;
  bool directRecord = false;
  std::map<std::string, bool> remapped;  // "Trigger", "Smart1", "Smart2": remapped on or off
  std::string barcode;                   // the last barcode scanned
  std::optional<std::uint32_t> armedFailure;
  std::vector<DriverSession> drivers;  // in connection order
  // A byte-level device (--hidraw-root): its LED bytes as last written ("03 30 00"; empty before
  // any), its nodes ("hidraw0", ...) and whether they are open to everyone.
  std::string led;
  std::vector<std::string> hidrawNodes;
  bool accessible = false;

  static std::optional<SimulatorState> FromJson(const Json::Value& state);
};

// Drives a running device simulator through its control role: what tests and the command line use.
// Each request waits (bounded) for the simulator's answer, so when a call returns, every event it
// caused has been sent to the connected drivers. Connects on first use and again after the
// simulator went away. Not thread-safe.
class DeviceSimulatorClient {
 public:
  explicit DeviceSimulatorClient(std::string socketPath = DefaultSocketPath());

  const std::string& SocketPath() const { return socketPath_; }
  // Why the last call failed: no simulator, a refusal by the simulator, a broken connection.
  const std::string& LastError() const { return lastError_; }

  bool Connect();
  // Waits up to timeout for a simulator to answer at the socket (one that is starting up),
  // watching the socket's folder rather than polling.
  bool WaitForSimulator(std::chrono::milliseconds timeout);

  // Plugs the device in (unplugging a plugged one first); without a description, the current one.
  bool Plug(const std::optional<DeviceDescription>& device = std::nullopt);
  bool Unplug();
  // Sends one button command code; without a source, the device's own.
  bool SendButton(std::uint16_t code, std::optional<std::uint16_t> source = std::nullopt);
  // By name (see ButtonNames.h); false for an unknown name.
  bool Press(std::string_view button, std::optional<std::uint16_t> source = std::nullopt);
  bool Release(std::string_view button, std::optional<std::uint16_t> source = std::nullopt);
  bool ScanBarcode(const std::string& text);
  // kind 0: the default recording device changed; 1: the other default audio device.
  bool ChangeDefaultAudioDevice(std::uint32_t kind);
  // The next driver command (other than the connection query) returns result.
  bool FailNextDriverCommand(std::uint32_t result);
  bool Reactivate();
  std::optional<SimulatorState> Status();
  // A byte-level device: opens its root-only nodes to everyone, as udev's ACL does.
  bool Grant();
  // Ends the simulator.
  bool Quit();

  // One control request as the command line builds it; the simulator's reply, or nullopt with
  // LastError() set (also when the simulator refused it).
  std::optional<Json::Value> Send(Json::Value request);

  static constexpr std::chrono::milliseconds kReplyTimeout{5000};

 private:
  std::optional<Json::Value> ReadLine(std::chrono::steady_clock::time_point deadline);
  bool Fail(std::string error);

  std::string socketPath_;
  std::string lastError_;
  runtime::FileDescriptor socket_;
  LineReader reader_;
  std::vector<std::string> pendingLines_;
  WireCodec codec_;
  std::uint32_t nextSeq_ = 0;
};

}  // namespace devicesim
