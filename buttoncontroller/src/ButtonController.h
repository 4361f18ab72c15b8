#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "buttoncontroller/IButtonController.h"
#include "buttoncontroller/ILogger.h"
#include "vexacontroldrv/VexaControlDevice.h"
#include "zkaaudiodev/ZkaAudioDev.h"

namespace Zelcor::Capture::Internal {

class ButtonDevice;
class ZeKoLogger;

// The host's controller: checks arguments and device state, reports every refusal once, and
// leaves the device work to its ButtonDevice. Also answers the session questions (environment,
// client name) from the audio library's session information.
class ButtonController : public IButtonController {
 public:
  // hostLogger may be null: nothing is logged and no session information is collected.
  explicit ButtonController(ILogger* hostLogger);
  ButtonController(const ButtonController&) = delete;
  ButtonController& operator=(const ButtonController&) = delete;
  ~ButtonController() override;

  ButtonControllerResult Activate() override;
  ButtonControllerResult ActivatePrevious() override;
  ButtonControllerResult Deactivate() override;
  ButtonControllerResult Open(IControlNotifySink* sink) override;
  ButtonControllerResult Close() override;
  ButtonControllerResult SetDeviceParam(DeviceParam param, bool value) override;
  ButtonControllerResult GetDeviceParam(DeviceParam param, bool* value) override;
  SessionEnvironment GetEnvironment() override;
  ButtonControllerResult GetClientName(const char16_t** clientName) override;
  ButtonControllerResult GetVendorID(std::int32_t* vendorId) override;
  ButtonControllerResult GetProductID(std::int32_t* productId) override;
  ButtonControllerResult GetDeviceName(const char16_t** deviceName) override;
  ButtonControllerResult GetFirmwareVersion(const char16_t** firmwareVersion) override;
  ButtonControllerResult GetSerialNumber(const char16_t** serialNumber) override;
  ButtonControllerResult Remap(ButtonCode button, bool value) override;
  ButtonControllerResult SetLEDState(VexaXAudioLEDState state) override;
  ButtonControllerResult ActivatePreferred(std::int32_t* activated) override;
  ButtonControllerResult SetPreferred(Bool32 preferred) override;
  ButtonControllerResult GetExtendedDeviceInfo(const char16_t** deviceName, const char16_t** deviceIdentifier,
                                               const char16_t** firmwareVersion) override;
  void SetControlDevice(VexaControlDevice* device) override;

 private:
  bool IsOpen() const;
  bool IsDeviceConnected();
  // Shared first steps of the device getters: device open, a sink stored, a device connected.
  // Returns true when the getter may ask the device; otherwise result holds the answer.
  bool ReadyForGetter(const char16_t* functionName, ButtonControllerResult& result);
  struct DeviceSwitch {
    const char16_t* functionName;
    const char16_t* startText;
    std::uint32_t command;
    const char16_t* failureText;  // followed by the driver's result
    const char16_t* successText;
    bool activateFirst;
    bool stopLedAfterwards;
  };
  ButtonControllerResult SwitchDevice(const DeviceSwitch& step);
  using DeviceTextReader = std::int32_t (ButtonDevice::*)(std::u16string&);
  ButtonControllerResult ReadDeviceText(const char16_t* functionName, const char16_t* invalidArgumentText,
                                        const char16_t** output, std::u16string& buffer, DeviceTextReader read);
  // Runs an operation so that nothing it throws reaches the host: the host gets Failed.
  template <typename Operation>
  ButtonControllerResult Guarded(const char16_t* functionName, Operation&& operation) noexcept;
  void Info(const std::u16string& text, const char16_t* functionName, std::int32_t line);
  void Error(const std::u16string& text, const char16_t* functionName, std::int32_t line);

  // Declared first so that it outlives everything that logs through it.
  std::unique_ptr<ZeKoLogger> logger_;
  // Serialises the host's calls with the Activate that a driver re-activation request runs on the
  // notification thread. Recursive because Close, Deactivate and ActivatePrevious call other
  // operations through the interface.
  std::recursive_mutex operationLock_;
  std::unique_ptr<ButtonDevice> device_;
  IControlNotifySink* sink_ = nullptr;
  _SSysInfo sysInfo_{};
  std::u16string clientName_;
  std::u16string deviceName_;
  std::u16string firmwareVersion_;
  std::u16string serialNumber_;
  std::u16string deviceIdentifier_;
  std::unique_ptr<VexaControlDevice> pendingControlDevice_;
};

}  // namespace Zelcor::Capture::Internal
