#pragma once

#include <cstddef>
#include <cstdint>

#include "buttoncontroller/IButtonController.h"

// A controller without a device for the fuzz targets: each call takes the next outcome of a fixed
// cycle (success, a failure code, a standard exception, another exception), so that every answer
// path of the device commands is reached. Reset() starts the cycle again, so that every input sees
// the same sequence.
class CyclingController final : public Zelcor::Capture::Internal::IButtonController {
 public:
  using ButtonControllerResult = Zelcor::Capture::Internal::ButtonControllerResult;
  using DeviceParam = Zelcor::Capture::Internal::DeviceParam;
  using SessionEnvironment = Zelcor::Capture::Internal::SessionEnvironment;
  using ButtonCode = Zelcor::Capture::Internal::ButtonCode;
  using VexaXAudioLEDState = Zelcor::Capture::Internal::VexaXAudioLEDState;
  using Bool32 = Zelcor::Capture::Internal::Bool32;
  using IControlNotifySink = Zelcor::Capture::Internal::IControlNotifySink;

  CyclingController() = default;
  ~CyclingController() override = default;

  void Reset() noexcept { calls_ = 0; }
  // Calls since the last Reset(); the outcome of a call depends on it.
  std::size_t Calls() const noexcept { return calls_; }
  // The LED state of the last successful SetLEDState, 0 when none.
  std::int32_t LedState() const noexcept { return ledState_; }
  void ResetLedState() noexcept { ledState_ = 0; }

  ButtonControllerResult Activate() override { return Next(); }
  ButtonControllerResult ActivatePrevious() override { return Next(); }
  ButtonControllerResult Deactivate() override { return Next(); }
  ButtonControllerResult Open(IControlNotifySink*) override { return ButtonControllerResult::Success; }
  ButtonControllerResult Close() override { return ButtonControllerResult::Success; }
  ButtonControllerResult SetDeviceParam(DeviceParam, bool) override { return Next(); }
  ButtonControllerResult GetDeviceParam(DeviceParam, bool* value) override;
  SessionEnvironment GetEnvironment() override { return SessionEnvironment{}; }
  ButtonControllerResult GetClientName(const char16_t** clientName) override;
  ButtonControllerResult GetVendorID(std::int32_t* vendorId) override;
  ButtonControllerResult GetProductID(std::int32_t* productId) override;
  ButtonControllerResult GetDeviceName(const char16_t** deviceName) override;
  ButtonControllerResult GetFirmwareVersion(const char16_t** firmwareVersion) override;
  ButtonControllerResult GetSerialNumber(const char16_t** serialNumber) override;
  ButtonControllerResult Remap(ButtonCode, bool) override { return Next(); }
  ButtonControllerResult SetLEDState(VexaXAudioLEDState state) override;
  ButtonControllerResult ActivatePreferred(std::int32_t* activated) override;
  ButtonControllerResult SetPreferred(Bool32) override { return Next(); }
  ButtonControllerResult GetExtendedDeviceInfo(const char16_t** deviceName, const char16_t** deviceIdentifier,
                                               const char16_t** firmwareVersion) override;
  void SetControlDevice(VexaControlDevice*) override {}

 private:
  // The outcome of the next call; throws for the exception steps of the cycle.
  ButtonControllerResult Next();
  std::size_t Step() noexcept { return calls_++; }

  std::size_t calls_ = 0;
  std::int32_t ledState_ = 0;
};
