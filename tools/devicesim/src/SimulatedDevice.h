#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <json/value.h>

#include "devicesim/DeviceDescription.h"

namespace devicesim {

// The one simulated control device and what the drivers set on it. It answers the drivers'
// requests as the control driver's hardware would, carries out the control requests (plug,
// buttons, barcode, ...) by sending events to every driver, and reports each change as one line.
// Replies carry no seq; the server adds it.
class SimulatedDevice {
 public:
  struct Outputs {
    std::function<void(const Json::Value& event)> broadcast;  // to every driver
    std::function<void(const std::string& line)> print;       // one line for people
  };

  SimulatedDevice(DeviceDescription device, bool plugged, std::uint32_t configuration, Outputs outputs);

  // A driver's welcome; with a device plugged it carries the device's description.
  Json::Value Welcome() const;
  void DriverConnected(std::uint32_t driver, std::int64_t pid);
  void DriverDisconnected(std::uint32_t driver);

  Json::Value DriverRequest(std::uint32_t driver, const Json::Value& request);
  Json::Value ControlRequest(const Json::Value& request);
  bool QuitRequested() const { return quitRequested_; }

  Json::Value State() const;

 private:
  struct Driver {
    std::int64_t pid = 0;
    bool active = false;
    bool preferred = false;
  };

  Json::Value DeviceAnswer(Driver& driver, std::uint32_t id, const std::string& op, const Json::Value& request);
  // What a driver keeps of the plugged device: its description, groups and configuration word.
  Json::Value Description() const;
  void SetActive(Driver& driver, std::uint32_t id, bool active);
  void PlugIn(const DeviceDescription& device);
  void PullOut();
  void Broadcast(const char* event, const char* key = nullptr, std::uint32_t value = 0);

  DeviceDescription device_;
  bool plugged_;
  const std::uint32_t initialConfiguration_;
  std::uint32_t configuration_;
  std::uint32_t displayState_ = 0;
  bool directRecord_ = false;
  std::map<std::string, bool> remapped_;
  std::string barcode_;
  std::optional<std::uint32_t> armedFailure_;
  std::map<std::uint32_t, Driver> drivers_;
  bool quitRequested_ = false;
  Outputs outputs_;
};

}  // namespace devicesim
