#pragma once

#include <functional>
#include <string>

#include <json/value.h>

#include "SimulatorServer.h"
#include "devicesim/HidrawDevicePlayer.h"

namespace devicesim {

// The simulator's device when it plays one byte for byte on a fake hidraw tree: the control
// requests (plug, unplug, buttons, grant, send, status, quit) work the player inside the server's
// loop; drivers that come over the wire see no device at all.
class HidrawServedDevice final : public SimulatorServer::Device {
 public:
  HidrawServedDevice(const std::string& root, const HidrawDeviceModel& model,
                     std::function<void(const std::string&)> print);

  bool Plug(bool accessible) { return player_.Plug(accessible); }

  Json::Value Welcome() const override;
  void DriverConnected(std::uint32_t driver, std::int64_t pid) override;
  void DriverDisconnected(std::uint32_t driver) override;
  Json::Value DriverRequest(std::uint32_t driver, const Json::Value& request) override;
  Json::Value ControlRequest(const Json::Value& request) override;
  bool QuitRequested() const override { return quitRequested_; }
  int Descriptor() const override { return player_.Descriptor(); }
  void Process() override { player_.Process(); }

  Json::Value State() const;

 private:
  std::string root_;
  std::function<void(const std::string&)> print_;
  HidrawDevicePlayer player_;
  bool quitRequested_ = false;
};

// Takes over the members present in description (model: a model code text such as "SMP3810";
// vendor, product, firmware as bcdDevice, serial; source microphone or foot picks a product of
// that kind when none is given); false with a message when one does not fit a USB device.
bool ApplyToHidrawModel(const Json::Value& description, HidrawDeviceModel& model, std::string& error);

}  // namespace devicesim
